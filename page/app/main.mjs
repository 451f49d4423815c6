// The page's entry module: it wires the view to the conversation, the service and the engine,
// then starts: the stored conversation and settings shown, the texts translated, the controls
// wired. Every module it imports (and theirs) runs before it, each after what it imports.
import { announceKeepReady, copyToClipboard, receiveHiding, receiveSaveNotices, receiveSelection, receiveShortcutNotices, requestPopout, requestWindowSize } from "./bridge.mjs";
import { dropUnseenAnswers, forgetUsage, generateGeminiResponse, retryAnswer, stopNewestAnswer, whenAnswered } from "./client.mjs";
import { deleteChatbox, deleteHistory, getHistory, letGoWhileHidden, restoreHistory, shownAgain, showSaveNotice } from "./conversation.mjs";
import { followCard } from "./card.mjs";
import { startKeyring } from "./keyring.mjs";
import { readAloud } from "./speech.mjs";
import { checkVoice, startVoice } from "./voice.mjs";
import { launchVars } from "./launch.mjs";
import { chatHistory, storedSettings } from "./state.mjs";
import { requestKey } from "../lib/client.mjs";
import { documentParts } from "../lib/documents.mjs";
import { questionParts } from "../lib/images.mjs";
import { askAboutSelection, offerFor } from "../lib/selection.mjs";
import { shownSetting } from "../lib/settings.mjs";
import { takePictures } from "../ui/attach.mjs";
import { takeDocuments } from "../ui/documents.mjs";
import { pasteFiles, wirePastedFiles } from "./pasted.mjs";
import { connectView } from "../ui/hooks.mjs";
import { focusQuestion, fitQuestionField, questionField, recallQuestion, rememberQuestion, takesQuestion } from "../ui/question.mjs";
import { container, createChatbox } from "../ui/boxes.mjs";
import { followEnd, showSentBox } from "../ui/scroll.mjs";
import { fitAgain, updateSize } from "../ui/size.mjs";
import { apiKeyField, closeSettingsView, getSettings, listModels, settingsViewShown, showSettingsView, showShortcutNote, switchView } from "./settings.mjs";
import { showSelectionOffer, takeSelectionOffer, wireSelectionOffer } from "../ui/selection.mjs";
import { searchesNext, showSearchChoice, wireSearchToggle } from "../ui/search.mjs";
import { wireStopButton } from "../ui/stop.mjs";
import { endUndo, offerUndo, undoLast } from "../ui/undo.mjs";
import { watchEmptyConversation } from "../ui/empty.mjs";
import { hideKey } from "../ui/reveal.mjs";
import { stopSound } from "../ui/voice.mjs";
import { translate, translateMarkup } from "../ui/text.mjs";

// A box deleted, or the conversation cleared: the answers still on their way to a box that
// is gone end now.
function deleteBox(uuID) {
  const undo = deleteChatbox(uuID);
  dropUnseenAnswers();
  updateSize();
  focusQuestion();
  if (undo) offerUndo(translate("Exchange deleted."), () => {
    undo();
    updateSize();
    focusQuestion();
  });
}

function clearConversation() {
  const before = chatHistory();
  // An answer read aloud goes with its box.
  stopSound();
  container.replaceChildren();
  questionField.value = "";
  fitQuestionField();
  deleteHistory();
  dropUnseenAnswers();
  forgetUsage();
  updateSize();
  focusQuestion();
  if (before.length > 0) offerUndo(translate("Conversation cleared."), () => {
    restoreHistory(before);
    showSentBox(container.lastElementChild, false);
    focusQuestion();
  });
}

// Keys typed while nothing takes them (after a click on the conversation's text, a picture, or
// a right-click, or once the button that had the focus went away) go to the question field,
// as do Ctrl+Z there, which undoes the last clear or deletion while the field is empty, and
// End, which shows the end of the conversation.
function keysToTheQuestion(event) {
  if (event.isComposing || settingsViewShown()) return;
  const focused = document.activeElement;
  if (focused === questionField) {
    if (questionField.value !== "") return;
    if (event.key.toLowerCase() === "z" && event.ctrlKey && !event.shiftKey && !event.altKey && undoLast()) {
      event.preventDefault();
    } else if (event.key === "End" && !event.shiftKey) {
      event.preventDefault();
      followEnd();
    }
    return;
  }
  const nothingTakesKeys = !focused || focused === document.body || !focused.closest("button, input, textarea, select, a, [contenteditable]");
  // Space still scrolls the conversation.
  const typed = event.key.length === 1 && event.key !== " " && !event.ctrlKey && !event.altKey && !event.metaKey;
  if (nothingTakesKeys && typed) focusQuestion();
}

// A window of its own with a title bar, for good.
function popOut() {
  requestPopout();
  document.body.classList.add("popout");
}

// The question goes with the pictures and documents waiting for it; while one is still being
// made smaller or read, its box appears once it is ready. Asked while the selected text is
// offered, it is about that text: the quotation goes first.
function sendQuestion(event) {
  if (!takesQuestion(event)) return;
  event.preventDefault();
  const offer = takeSelectionOffer();
  const typed = questionField.value;
  rememberQuestion(typed);
  questionField.value = "";
  fitQuestionField();
  ask(offer ? askAboutSelection(offer.text, typed) : typed);
}

// One of the selected text's actions: its prompt, in the page's language, after the quotation.
// What the field holds stays there for the next question.
function askWithAction(action, offer) {
  ask(askAboutSelection(offer.text, translate(action.prompt)));
}

// The selected text the engine read as the popup opened, offered while the setting is on and
// when it was not offered before in this run (a copy kept ready remembers across its shows).
const offeredSelections = new Set();
function offerSelection(text) {
  if (!shownSetting(storedSettings(), "offerSelection")) return;
  const offer = offerFor(text, offeredSelections);
  if (offer) showSelectionOffer(offer);
}

// What every question starts with: whether it searches the web (the toggle then goes back to
// the setting), and the end of an offer to undo, which a new question makes final.
function beginQuestion() {
  const googleSearch = searchesNext();
  showSearchChoice(shownSetting(storedSettings(), "googleSearch"));
  endUndo();
  return googleSearch;
}

function ask(text) {
  const googleSearch = beginQuestion();
  takePictures((pictures) => takeDocuments((documents) => {
    const box = createChatbox(text, undefined, pictures, documents.map(({ name, size }) => ({ name, size, kept: true })));
    generateGeminiResponse(box, questionParts(pictures, text, documents.flatMap(documentParts)), showSettingsView, { googleSearch });
    showSentBox(box.element);
  }));
  focusQuestion();
}

// A spoken question (clip: its recording, { mimeType, data, seconds }) is asked as a typed one
// is, with the pictures waiting for it; the field keeps what was typed.
function sendSpoken({ mimeType, data, seconds }) {
  const googleSearch = beginQuestion();
  takePictures((pictures) => {
    const clip = { mimeType, data };
    const parts = [...questionParts(pictures, "").filter((part) => part.inlineData), { inlineData: clip }];
    const box = createChatbox("", undefined, pictures, [], { clip, seconds });
    generateGeminiResponse(box, parts, showSettingsView, { googleSearch, spoken: { seconds } });
    showSentBox(box.element);
  });
  focusQuestion();
}

// The settings are saved and the chat comes back, the key hidden again; a key added there
// changes what an empty conversation says, a model chosen there whether it hears a question.
function leaveSettings() {
  closeSettingsView();
  checkVoice();
  hideKey();
  watchEmptyConversation(requestKey(storedSettings()) !== "", showSettingsView);
}

// Escape stops the newest streaming answer; with none, it leaves the settings view as its
// close button does, or closes the popup as the window manager's close would.
function escape(event) {
  if (event.key !== "Escape" || event.isComposing) return;
  event.preventDefault();
  if (stopNewestAnswer() || stopSound()) return;
  if (settingsViewShown()) leaveSettings();
  else window.close();
}

translateMarkup(document);
// The page's language is its catalogue's, for a screen reader's voice; without one, English.
document.documentElement.lang = translate("en");
connectView({
  userName: typeof launchVars.userName === "string" ? launchVars.userName : "",
  deleteBox,
  retryBox: (box) => {
    endUndo();
    retryAnswer(box, showSettingsView);
    focusQuestion();
  },
  requestSize: requestWindowSize,
  copyText: copyToClipboard,
  pasteFiles,
});
wirePastedFiles();
receiveSaveNotices(showSaveNotice);
followCard();
receiveShortcutNotices(showShortcutNote);
whenAnswered(readAloud);
startVoice(sendSpoken);
wireSelectionOffer(askWithAction, focusQuestion, () => !settingsViewShown());
receiveSelection(offerSelection);

// A copy kept ready holds no more of the conversation than it needs while hidden. Closing the
// popup ends the offer to undo: the box it would put back may be among those that go.
receiveHiding((hidden) => {
  if (hidden) {
    endUndo();
    letGoWhileHidden();
  } else {
    shownAgain();
  }
});

getHistory();
getSettings();
startKeyring(listModels);
showSearchChoice(shownSetting(storedSettings(), "googleSearch"));

if (launchVars.settings) {
  switchView(true);
  popOut();
  updateSize(500, 350);
  // As when the view is opened from the chat: the keys go to the first setting.
  apiKeyField.focus();
} else {
  // A script or a desktop action may start with a question in the field, not yet asked.
  if (typeof launchVars.ask === "string" && launchVars.ask !== "") {
    questionField.value = launchVars.ask;
    fitQuestionField();
  }
  questionField.focus();
  // Once the whole document is there (the elements after this script among it), the panel is
  // measured as it shows; only a height other than the one asked for is asked again.
  document.addEventListener("DOMContentLoaded", fitAgain);
}

questionField.placeholder = translate("What's on your mind?");
// The placeholder goes when the field has text; as the field's description it stays.
document.getElementById("chatHint").textContent = questionField.placeholder;

questionField.addEventListener("keypress", sendQuestion);
questionField.addEventListener("keydown", (event) => recallQuestion(event, chatHistory()));
questionField.addEventListener("input", fitQuestionField);
document.addEventListener("keydown", escape);
document.addEventListener("keydown", keysToTheQuestion);
wireStopButton(stopNewestAnswer);
document.getElementById("delete").addEventListener("click", clearConversation);
document.getElementById("settings").addEventListener("click", () => {
  endUndo();
  hideKey();
  showSettingsView();
});
document.getElementById("closeSettings").addEventListener("click", leaveSettings);
wireSearchToggle();
document.getElementById("popout").addEventListener("click", popOut);

listModels(storedSettings().apiKey);
watchEmptyConversation(requestKey(storedSettings()) !== "", showSettingsView);
// Off is where the engine starts, so only a copy kept ready says so.
if (shownSetting(storedSettings(), "keepReady")) announceKeepReady(true);

// A popup kept ready is shown again by a later start: typing goes to the question field at
// once, as in a fresh popup.
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState !== "visible") return;
  checkVoice();
  if (!settingsViewShown()) focusQuestion();
});
