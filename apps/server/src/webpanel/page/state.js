// What the page knows of the server and of its login, shared by its modules: the poll and the
// commands write it, the cards read it.
export const state = {
  // Commands go out only while the last poll brought a report with the token in use.
  live: false,
  // The last report shown, and Date.now() when it came; null and 0 before any.
  lastReport: null,
  lastGoodReport: 0,
  // Answers to commands so far: a poll that was sent before the latest answer may show the
  // settings from before that command, so it does not fill the forms.
  commandsAnswered: 0,
  // A token typed into the form is tried first and kept only once the server accepts it.
  candidateToken: null,
  waitingForToken: false,
  // What this login may send, from /api/me: the POST routes and the longest ban in minutes
  // (null: no limit). Null while not known, and then every control shows (the server decides
  // anyway).
  rights: null,
  // The token the rights were read with; another token, or a refusal, reads them again.
  rightsFor: null,
  // Whether the server keeps its records (chat and events, history, audit): unknown (null)
  // until the first answer of /api/events.
  storeApi: null,
  // The ban list is read with every few polls, and with the next ones after a change.
  bansDue: 1,
  // The same for the announcements and the allowed players, and the polls counted for them.
  listsDue: 1,
  listsPolls: 0,
};
