// The conversation and its stored state: each box knows the places of its question and answer
// in the history (attributes q-id and answ-id), so deleting a box edits the history.
import { placeAfter, replayExchanges, storeText, withoutEntries } from "./lib/conversation.mjs";
import { dropUnseenAnswers } from "./client.mjs";
import { answerArea, container, createChatbox, findChatbox, replay } from "./render.mjs";

const kPlaceNames = ["q-id", "answ-id"];

function storedPosition(area, name) {
  if (!area.hasAttribute(name)) return -1;
  const position = Number(area.getAttribute(name));
  return Number.isInteger(position) && position >= 0 ? position : -1;
}

function markPlaces(area, questionAt, answerAt) {
  area.setAttribute("q-id", String(questionAt));
  if (answerAt >= 0) area.setAttribute("answ-id", String(answerAt));
}

// The answered exchange of the box whose answer area is area joins the history, and is saved.
export function recordExchange(area, question, answer) {
  storage.chatHistory.push({ role: "user", parts: [{ text: question }] }, { role: "model", parts: [{ text: answer }] });
  markPlaces(area, storage.chatHistory.length - 2, storage.chatHistory.length - 1);
  saveStorage();
}

export function deleteChatbox(uuID) {
  const box = findChatbox(uuID);
  const area = answerArea(uuID);
  const places = area ? kPlaceNames.map((name) => storedPosition(area, name)) : [];
  const { history, removed } = withoutEntries(storage.chatHistory, places);
  storage.chatHistory = history;

  // Every exchange behind the removed entries moves up by as many places.
  if (removed.length > 0) {
    for (const other of container.children) {
      if (other === box) continue;
      const otherArea = other.querySelector(":scope > .aiStory");
      if (!otherArea) continue;
      for (const name of kPlaceNames) {
        const position = storedPosition(otherArea, name);
        if (position >= 0) otherArea.setAttribute(name, String(placeAfter(position, removed)));
      }
    }
  }
  saveStorage();
  if (box) box.remove();
  dropUnseenAnswers();
}

// The conversation was cleared off the screen: its history goes too, and so do the answers
// still on their way.
export function deleteHistory() {
  storage.chatHistory = [];
  saveStorage();
  dropUnseenAnswers();
}

// The stored conversation as boxes.
export function getHistory() {
  const history = storage.chatHistory;
  if (history.length === 0) return;
  replay(() => {
    for (const exchange of replayExchanges(history)) {
      const area = answerArea(createChatbox(exchange.question, exchange.answer));
      markPlaces(area, exchange.questionAt, exchange.answerAt);
    }
  });
}

export function saveStorage() {
  window.engineStorage(storeText(storage));
}
