// The page's start: the stored conversation and settings shown, the texts translated, the
// controls wired. Runs last, once every other module is in place.
import { generateGeminiResponse, retryAnswer, stopNewestAnswer } from "./client.mjs";
import { deleteHistory, getHistory } from "./conversation.mjs";
import { launchVars } from "./launch.mjs";
import { focusQuestion, fitQuestionField, questionField, recallQuestion, rememberQuestion, takesQuestion } from "../ui/question.mjs";
import { container, createChatbox, findChatbox, popOut, updateSize } from "../ui/render.mjs";
import { showSentBox } from "../ui/scroll.mjs";
import { apiKeyField, closeSettingsView, getSettings, listModels, settingsViewShown, showSettingsView, switchView } from "./settings.mjs";
import { whenRetried } from "../ui/retry.mjs";
import { translate } from "../ui/text.mjs";

function sendQuestion(event) {
  if (!takesQuestion(event)) return;
  event.preventDefault();
  const text = questionField.value;
  const uuID = createChatbox(text);
  rememberQuestion(text);
  generateGeminiResponse(uuID, text);
  questionField.value = "";
  fitQuestionField();
  showSentBox(findChatbox(uuID));
  focusQuestion();
}

// Escape stops the newest streaming answer; with none, it leaves the settings view as its
// close button does, or closes the popup as the window manager's close would.
function escape(event) {
  if (event.key !== "Escape" || event.isComposing) return;
  event.preventDefault();
  if (stopNewestAnswer()) return;
  if (settingsViewShown()) closeSettingsView();
  else window.close();
}

whenRetried(retryAnswer);
getHistory();
getSettings();

if (launchVars.settings) {
  switchView(true);
  popOut();
  updateSize(500, 250);
} else {
  questionField.focus();
}

questionField.placeholder = translate("What's on your mind?");
document.getElementById("apiKeyText").textContent = translate("Geminiai API Key");
document.getElementById("howTo").textContent = translate("How to get API key?");
document.getElementById("selectModelText").textContent = translate("Select Gemini Model");
document.getElementById("selectThemeText").textContent = translate("Select Theme");
document.getElementById("defaultTheme").textContent = translate("Default");
document.getElementById("systemInstructionText").textContent = translate("Instructions for Gemini");

questionField.addEventListener("keypress", sendQuestion);
questionField.addEventListener("keydown", recallQuestion);
questionField.addEventListener("input", fitQuestionField);
document.addEventListener("keydown", escape);
document.getElementById("delete").addEventListener("click", () => {
  container.replaceChildren();
  questionField.value = "";
  deleteHistory();
});
document.getElementById("settings").addEventListener("click", showSettingsView);
document.getElementById("closeSettings").addEventListener("click", closeSettingsView);
document.getElementById("popout").addEventListener("click", popOut);
apiKeyField.addEventListener("change", () => listModels(apiKeyField.value));

listModels(storage.settings.apiKey);
