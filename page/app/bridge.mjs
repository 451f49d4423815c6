// Messages to the engine; outside the program (no ipc) they go nowhere.

window.resizeTo = function (w, h) {
  if (window.ipc) window.ipc.postMessage(`resize=${w},${h}`);
};
// data is the byte list of the stored state (storeText).
window.engineStorage = function (data) {
  if (window.ipc) window.ipc.postMessage(`store=${data}`);
};
window.popout = function () {
  if (window.ipc) window.ipc.postMessage("popout=");
};
// text goes to the desktop's clipboard.
window.engineCopy = function (text) {
  if (window.ipc) window.ipc.postMessage(`copy=${text}`);
};
