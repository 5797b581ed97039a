// The page's entry: picks the view from the address (index.html?view=pill
// for the pill overlay) and starts it.
import { startMain } from './main_page.js';
import { startPill } from './pill_page.js';

const view = new URLSearchParams(location.search).get('view') === 'pill' ? 'pill' : 'main';

if (view === 'pill') startPill(); else startMain();
