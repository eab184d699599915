// The admin page: every card's listeners, the sections, then the poll. The page holds no inline
// script or handler, so a Content-Security-Policy of script-src 'self' lets it run.
import { startPolling } from './connection.js';
import { blockOffControls } from './controls.js';
import { setUpDialogs } from './dialogs.js';
import { setUpEventFilters } from './events.js';
import { applyWorld, setUpCards } from './ghost_world.js';
import { setUpLists } from './lists.js';
import { setUpNextRestart } from './next_restart.js';
import { setUpPlayersTable, unban } from './players.js';
import { setUpHistory } from './records.js';
import { setUpRestartNotice } from './samples.js';
import { setUpTableKeys } from './tables.js';
import { setUpViews } from './views.js';

setUpTableKeys();
blockOffControls();
setUpDialogs();
setUpCards();
setUpPlayersTable();
setUpEventFilters();
setUpHistory();
setUpLists();
setUpRestartNotice();
setUpNextRestart();
setUpViews();
startPolling();

// The browser tests send a world change and an unban as the page itself would, past its buttons.
Object.assign(window, { applyWorld, unban });
