// Answers read aloud (settings.readAloud): each answer that has ended is given to a speech
// model from the service's list and played as it comes back; a new one stops the one before.
import { fetchModels, listedSpeechModels } from "./client.mjs";
import { launchVars } from "./launch.mjs";
import { storedSettings } from "./state.mjs";
import { answerHeaders, requestKey, serviceBase } from "../lib/client.mjs";
import { shownSetting } from "../lib/settings.mjs";
import { chooseSpeechModel, speechOf, speechRequest, spokenText } from "../lib/speech.mjs";
import { playSound, sayAboutSpeech } from "../ui/voice.mjs";
import { fillIn, translate } from "../ui/text.mjs";

// Counts the answers given to be read, so that a late speech never plays over a newer one.
let readings = 0;

async function speechModel(key) {
  let model = chooseSpeechModel(listedSpeechModels());
  if (model === null) {
    try {
      await fetchModels(key);
    } catch (_) {
      // The list could not be had: no model is known.
    }
    model = chooseSpeechModel(listedSpeechModels());
  }
  return model;
}

// Reads text (an answer's Markdown, shown in box) aloud when the setting is on; a failure is a
// line under the answer.
export async function readAloud(box, text) {
  const settings = storedSettings();
  if (!shownSetting(settings, "readAloud")) return;
  const said = spokenText(text);
  if (said === "") return;
  const reading = ++readings;
  const key = requestKey(settings);
  sayAboutSpeech(box, null);
  try {
    const model = await speechModel(key);
    if (model === null) throw new Error(translate("no model to read answers aloud was found"));
    const response = await fetch(serviceBase(launchVars.apiBase) + "/v1beta/models/" + model + ":generateContent", {
      method: "POST",
      headers: answerHeaders(key),
      body: JSON.stringify(speechRequest(said)),
    });
    const data = await response.json().catch(() => null);
    if (!response.ok) {
      const message = data && data.error && typeof data.error.message === "string" ? data.error.message : `HTTP ${response.status}`;
      throw new Error(message);
    }
    const file = speechOf(data);
    if (file === null) throw new Error(translate("the answer held no speech"));
    if (reading !== readings || !box.element.isConnected) return;
    box.element.classList.add("readAloud");
    playSound(file, "audio/wav", (error) => {
      box.element.classList.remove("readAloud");
      if (error) sayAboutSpeech(box, fillIn("The answer could not be read aloud: {reason}", "{reason}", error));
    });
  } catch (error) {
    if (reading !== readings || !box.element.isConnected) return;
    sayAboutSpeech(box, fillIn("The answer could not be read aloud: {reason}", "{reason}", String(error && error.message ? error.message : error)));
  }
}
