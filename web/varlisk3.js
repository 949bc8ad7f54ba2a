// Varlisk3 for web pages: every card read on this desk, as it happens.
//
//   import { watchCards } from 'http://127.0.0.1:8080/varlisk3.js';
//   const watch = watchCards('http://127.0.0.1:8080', {
//       onCard: (card) => fill(card.text),   // the HTTP template's text
//       onClear: () => empty(),
//       onStatus: (status) => show(status.readers),
//       onError: (error) => warn(error.message, error.code),
//   });
//   ...
//   watch.close();
//
// One ES module, no dependency, no build step. It listens to the program's
// GET /EVENTS (server-sent events) and falls back to polling GET /GETCARD
// with its entity tag where EventSource is missing. The program serves this
// file itself at /varlisk3.js.

const LOOPBACK_HOSTS = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;
const PRIVATE_HOSTS = /^(10(\.\d{1,3}){3}|192\.168(\.\d{1,3}){2}|172\.(1[6-9]|2\d|3[01])(\.\d{1,3}){2}|[^.]+\.local)$/i;

// An error the page can show or act on: code is one of
//   'local-network-access'  the browser refused this page access to the
//                           computer's own addresses (Local Network Access);
//   'no-answer'             nothing answered in time: the browser may be
//                           waiting for the user to answer its prompt, or
//                           the program is not running;
//   'unreachable'           the request failed (program not running, wrong
//                           port, or refused by the browser without a reason);
//   'refused'               the program refused this page (not in its list
//                           of allowed pages, or a host it does not answer);
//   'stream-lost'           the event stream broke; it reconnects by itself
//                           and hands over the reads missed meanwhile.
export class Varlisk3Error extends Error {
    constructor(code, message, cause) {
        super(message);
        this.name = 'Varlisk3Error';
        this.code = code;
        if (cause !== undefined) this.cause = cause;
    }
}

// The address space the browser must be told about, for fetches that leave a
// public page for this computer (Chromium's Local Network Access); ignored by
// browsers without it. 'local' is refused for a loopback address.
export function addressSpaceOf(baseUrl) {
    const host = new URL(baseUrl).hostname;
    if (LOOPBACK_HOSTS.test(host)) return 'loopback';
    if (PRIVATE_HOSTS.test(host)) return 'local';
    return undefined;
}

// "MAGNETIC: OK\r\nSMARTCARD#1: ERROR..." as { MAGNETIC: 'OK', 'SMARTCARD#1': 'ERROR', ... }.
export function parseStatus(text) {
    const readers = {};
    for (const line of String(text).split(/\r\n|\r|\n/)) {
        const colon = line.indexOf(': ');
        if (colon > 0) readers[line.slice(0, colon)] = line.slice(colon + 2);
    }
    return readers;
}

async function localNetworkDenied() {
    try {
        const state = await navigator.permissions.query({ name: 'local-network-access' });
        return state.state === 'denied';
    } catch {
        return false; // no such permission in this browser
    }
}

// fetch with the address space and a time limit of its own: a browser that
// holds the request behind its prompt would otherwise keep the page waiting.
async function fetchLocal(url, { timeout, headers, signal } = {}) {
    const controller = new AbortController();
    const onAbort = () => controller.abort();
    signal?.addEventListener('abort', onAbort);
    let timedOut = false;
    const timer = setTimeout(() => {
        timedOut = true;
        controller.abort();
    }, timeout);
    const options = { cache: 'no-store', headers, signal: controller.signal };
    const space = addressSpaceOf(url);
    if (space) options.targetAddressSpace = space;
    try {
        const response = await fetch(url, options);
        if (response.status === 403)
            throw new Varlisk3Error('refused', 'Varlisk3 ha rifiutato questa pagina: va aggiunta alle "Pagine web autorizzate" della pagina HTTP del programma');
        return response;
    } catch (error) {
        if (error instanceof Varlisk3Error || signal?.aborted) throw error;
        if (timedOut)
            throw new Varlisk3Error('no-answer', 'Varlisk3 non risponde: il browser potrebbe attendere che si consenta a questa pagina l\'accesso alle app e ai servizi di questo dispositivo, oppure il programma non \u00e8 avviato', error);
        // An answer the page may not read (no CORS header for it) still
        // arrives as an opaque one: then the program is there and refuses
        // this page.
        try {
            await fetch(url, { ...options, mode: 'no-cors', headers: undefined });
            throw new Varlisk3Error('refused', 'Varlisk3 ha rifiutato questa pagina: va aggiunta alle "Pagine web autorizzate" della pagina HTTP del programma', error);
        } catch (second) {
            if (second instanceof Varlisk3Error) throw second;
        }
        if (await localNetworkDenied())
            throw new Varlisk3Error('local-network-access', 'Il browser non consente a questa pagina di accedere alle app e ai servizi di questo dispositivo (accesso alla rete locale): consentirlo nelle impostazioni del sito o chiedere all\'amministratore la regola che lo permette', error);
        throw new Varlisk3Error('unreachable', 'Varlisk3 non raggiungibile: controllare che il programma sia avviato con il server HTTP attivo e l\'indirizzo ' + url + '; oppure il browser ha negato a questa pagina l\'accesso alla rete locale', error);
    } finally {
        clearTimeout(timer);
        signal?.removeEventListener('abort', onAbort);
    }
}

// Watches the card reads of the Varlisk3 at baseUrl (for example
// 'http://127.0.0.1:8080'). Callbacks get:
//   onCard({ text, id })    a read: the HTTP template's text (in events
//                           line breaks arrive as \n) and the read's id;
//   onClear({ text, id })   the card was cleared (/CLEAR, from any page);
//   onStatus({ text, readers })  a reader's state changed;
//   onError(Varlisk3Error)  see Varlisk3Error; watching goes on where it can;
//   onConnect({ mode })     events flow ('events') or polling started
//                           ('polling'): reads from now on reach the page.
// Options: events (default true: use /EVENTS where EventSource exists),
// pollInterval in ms (1000), timeout in ms for each request (10000).
// Returns { close(), mode } where mode is 'events' or 'polling' once known.
export function watchCards(baseUrl, callbacks = {}, options = {}) {
    const base = String(baseUrl).replace(/\/+$/, '');
    const { onCard, onClear, onStatus, onError, onConnect } = callbacks;
    const timeout = options.timeout ?? 10000;
    const pollInterval = options.pollInterval ?? 1000;
    const useEvents = (options.events ?? true) && typeof EventSource !== 'undefined';
    const stop = new AbortController();
    const handle = { mode: undefined, close: () => stop.abort() };
    const report = (error) => {
        if (!stop.signal.aborted && onError) onError(error);
    };

    const listen = () => {
        handle.mode = 'events';
        const source = new EventSource(base + '/EVENTS');
        stop.signal.addEventListener('abort', () => source.close());
        source.addEventListener('open', () => onConnect?.({ mode: 'events' }));
        source.addEventListener('card', (e) => onCard?.({ text: e.data, id: e.lastEventId }));
        source.addEventListener('clear', (e) => onClear?.({ text: e.data, id: e.lastEventId }));
        source.addEventListener('status', (e) => onStatus?.({ text: e.data, readers: parseStatus(e.data) }));
        source.addEventListener('error', () => {
            // CONNECTING: the browser tries again by itself and sends the
            // last id, so the reads missed meanwhile still come. CLOSED: it
            // gave up (refused, or not an event stream): poll instead.
            if (source.readyState === EventSource.CLOSED) {
                report(new Varlisk3Error('stream-lost', 'Collegamento agli eventi di Varlisk3 chiuso: si passa alla lettura periodica'));
                poll();
            } else {
                report(new Varlisk3Error('stream-lost', 'Collegamento agli eventi di Varlisk3 interrotto: nuovo tentativo in corso'));
            }
        });
    };

    const poll = async () => {
        handle.mode = 'polling';
        let tag = null;
        let first = true;
        while (!stop.signal.aborted) {
            try {
                const headers = tag ? { 'If-None-Match': tag } : undefined;
                const response = await fetchLocal(base + '/GETCARD', { timeout, headers, signal: stop.signal });
                if (response.status === 200) {
                    const text = await response.text();
                    const next = response.headers.get('ETag');
                    if (!first && next !== tag) onCard?.({ text, id: next ? next.replace(/"/g, '') : '' });
                    if (first) onConnect?.({ mode: 'polling' });
                    tag = next;
                    first = false;
                }
            } catch (error) {
                if (stop.signal.aborted) return;
                report(error);
            }
            await new Promise((resolve) => setTimeout(resolve, pollInterval));
        }
    };

    // The first request is a plain fetch: EventSource cannot name the
    // address space, and reports a refusal without saying why. Once this
    // one is let through, the stream is too.
    (async () => {
        try {
            const response = await fetchLocal(base + '/STATUS', { timeout, signal: stop.signal });
            const text = await response.text();
            if (stop.signal.aborted) return;
            onStatus?.({ text, readers: parseStatus(text) });
        } catch (error) {
            report(error);
            if (stop.signal.aborted || error.code === 'refused' || error.code === 'local-network-access') return;
        }
        if (stop.signal.aborted) return;
        if (useEvents) listen();
        else poll();
    })();
    return handle;
}
