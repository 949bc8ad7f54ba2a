#include "platform/x11/X11KeyPlatform.h"

#include "platform/Keysyms.h"
#include "platform/x11/QtX11Connection.h"
#include "platform/x11/X11Keymap.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace varlisk {

namespace {

// Keys this backend hands out for characters: the keycode and the modifier
// mask of the level that gives the character, above the virtual-key range.
constexpr uint32_t kLayoutKeyFlag = 0x10000;

uint32_t EncodeLayoutKey(KeyCode kc, unsigned mask) {
    return kLayoutKeyFlag | ((mask & 0xFF) << 8) | kc;
}

// Toolkits read a changed keyboard map lazily, when they handle the first
// key after the notice, and a window busy elsewhere handles its keys late:
// a key bound for a text must keep its character until the window has read
// it. Keys borrowed for a text are given back once no key was typed for
// this long, when the next text needs them, or at the end.
constexpr int kQuietMs = 2000;
// A text with more characters than spare keys binds them again along the
// way; the window gets this long to read the keys already typed.
constexpr int kRebindDelayMs = 150;
// After the map changes, how long the first key waits for the clients to
// have read the new map.
constexpr int kMapSettleMs = 80;

// The keyboard map as the server has it now, in plain values. Throws when
// the server does not hand it out.
TXKeymap ReadKeymap(Display* dpy) {
    XkbDescPtr xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb)
        throw std::runtime_error("Impossibile leggere la mappa della tastiera dal server X");
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    TXKeymap km;
    km.group = state.group;
    for (int t = 0; t < xkb->map->num_types; ++t) {
        const XkbKeyTypeRec& type = xkb->map->types[t];
        TXKeyType plain;
        plain.levels = type.num_levels;
        for (int i = 0; i < type.map_count; ++i)
            plain.map.push_back({type.map[i].mods.mask, type.map[i].level, type.map[i].active != 0});
        km.types.push_back(std::move(plain));
    }
    km.minKeycode = xkb->min_key_code;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        TXKeymapKey key;
        for (int g = 0; g < XkbKeyNumGroups(xkb, kc); ++g) {
            TXKeymapKey::Group group;
            group.type = XkbKeyKeyTypeIndex(xkb, kc, g);
            for (int l = 0; l < XkbKeyGroupWidth(xkb, kc, g); ++l)
                group.syms.push_back(static_cast<uint32_t>(XkbKeySymEntry(xkb, kc, l, g)));
            key.groups.push_back(std::move(group));
        }
        const unsigned char info = XkbKeyGroupInfo(xkb, kc);
        switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange:
            key.outOfRange = TXGroupRange::Clamp;
            break;
        case XkbRedirectIntoRange:
            key.outOfRange = TXGroupRange::Redirect;
            key.redirectGroup = XkbOutOfRangeGroupNumber(info);
            break;
        default:
            key.outOfRange = TXGroupRange::Wrap;
            break;
        }
        key.modmap = xkb->map->modmap ? xkb->map->modmap[kc] : 0;
        km.keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
    return km;
}

} // namespace

struct TX11KeyPlatform::Impl {
    Display* dpy = nullptr;
    bool ownsDisplay = false;

    // The keyboard map read last, and the modifier keys and the best key of
    // every keysym in its active group.
    TXKeymap keymap;
    TXLayout layout;
    bool keymapLoaded = false;
    // Kept from an earlier map when the current one has no Num Lock key.
    unsigned numLockMask = Mod2Mask;

    // Modifiers as the interpreter holds them, and the modifier keys really
    // down on the server. They differ because Windows' Ctrl+Alt for the
    // AltGr level is ISO_Level3_Shift here, and because a modifier is only
    // put down when a key that it modifies is pressed.
    bool logicalShift = false, logicalControl = false, logicalAlt = false;
    bool downShift = false, downControl = false, downAlt = false, downLevel3 = false;
    std::vector<KeyCode> keysDown;

    // Keycodes without any keysym bound to characters the layout lacks,
    // kept until the quiet period after the text ends, and the characters
    // already reported as impossible to type in this text.
    struct TBorrowed {
        KeyCode keycode;
        unsigned char ch; // on the first column
        KeySym sym;
        unsigned char ch2; // the capital on the Shift column, 0 for none
    };
    std::vector<TBorrowed> borrowed;
    std::vector<std::pair<unsigned char, KeySym>> waitingChars;
    std::set<unsigned char> reported;

    // The restore after the quiet period runs on a thread of its own; every
    // use of the connection holds `lock`.
    std::mutex lock;
    std::condition_variable wake;
    std::thread restorer;
    bool typing = false, quit = false;
    // The keyboard map changed since the last key we sent.
    bool mapSettlePending = false;
    std::chrono::steady_clock::time_point lastKey = std::chrono::steady_clock::now();

    ~Impl() {
        if (restorer.joinable()) {
            {
                std::lock_guard g(lock);
                quit = true;
            }
            wake.notify_all();
            restorer.join();
        }
        if (dpy && !borrowed.empty()) {
            // The last keys may still be on their way to a busy window; a
            // stop request (SIGTERM) does not wait.
            while (!TypingStopRequested() && std::chrono::steady_clock::now() < lastKey + Quiet())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            RestoreBorrowed();
        }
        if (ownsDisplay && dpy)
            XCloseDisplay(dpy);
    }

    static std::chrono::milliseconds Quiet() { return std::chrono::milliseconds(kQuietMs); }

    // Gives the borrowed keys back once nothing was typed for the quiet
    // period and no text is under way.
    void RestoreWhenQuiet() {
        std::unique_lock g(lock);
        while (!quit) {
            if (borrowed.empty() || typing) {
                wake.wait(g);
                continue;
            }
            const auto due = lastKey + Quiet();
            if (std::chrono::steady_clock::now() >= due) {
                RestoreBorrowed();
                continue;
            }
            wake.wait_until(g, due);
        }
    }

    // Waits until the server has announced a keyboard map change to its
    // clients: the notice reaches every client before any key sent after
    // it, so a key typed now is read with the new map.
    void WaitMappingNotify() {
        XSync(dpy, False);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        for (;;) {
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == MappingNotify || ev.type == xkbEventBase)
                    return;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    int xkbEventBase = -1;

    // Every change is announced on its own: notices still queued from an
    // earlier change are dropped first so they are not taken for this one.
    void ChangeMapping(KeyCode kc, KeySym* syms) {
        XSync(dpy, False);
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
        XChangeKeyboardMapping(dpy, kc, 2, syms, 1);
        WaitMappingNotify();
        mapSettlePending = true;
    }

    // Binds the keysyms the layout lacks to spare keycodes, once for the
    // text, and reads the map back so those keys are found like any other.
    // A letter and its capital share a key, the capital on the Shift column,
    // so that a text needs fewer of the few spare keys. Free keycodes go
    // first; keys still bound for an earlier text are taken back last, as
    // their characters may not have been read yet.
    void BorrowKeys(const std::vector<std::pair<unsigned char, KeySym>>& missing) {
        struct TUnit {
            std::pair<unsigned char, KeySym> first, second{0, NoSymbol};
        };
        std::vector<TUnit> units;
        std::set<unsigned char> inUnit;
        for (size_t i = 0; i < missing.size(); ++i) {
            if (inUnit.count(missing[i].first))
                continue;
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(missing[i].second, &lower, &upper);
            TUnit u{missing[i]};
            for (size_t j = i + 1; j < missing.size() && lower != upper; ++j) {
                if (inUnit.count(missing[j].first))
                    continue;
                if (missing[i].second == lower && missing[j].second == upper) {
                    u.second = missing[j];
                } else if (missing[i].second == upper && missing[j].second == lower) {
                    u.first = missing[j];
                    u.second = missing[i];
                } else {
                    continue;
                }
                break;
            }
            inUnit.insert(u.first.first);
            if (u.second.first)
                inUnit.insert(u.second.first);
            units.push_back(u);
        }

        std::vector<uint8_t> spare = X11SpareKeycodes(keymap, units.size());
        auto bound = [this](unsigned char ch) {
            return std::any_of(borrowed.begin(), borrowed.end(),
                               [ch](const TBorrowed& b) { return b.ch == ch || (b.ch2 && b.ch2 == ch); });
        };
        std::vector<size_t> reusable; // earlier bindings this text does not use
        for (size_t i = 0; i < borrowed.size(); ++i)
            if (!inUnit.count(borrowed[i].ch) && !(borrowed[i].ch2 && inUnit.count(borrowed[i].ch2)))
                reusable.push_back(i);
        waitingChars.clear();
        bool changed = false;
        for (const TUnit& u : units) {
            if (bound(u.first.first))
                continue;
            KeyCode kc = 0;
            if (!spare.empty()) {
                kc = spare.front();
                spare.erase(spare.begin());
            } else if (!reusable.empty()) {
                TBorrowed& b = borrowed[reusable.front()];
                reusable.erase(reusable.begin());
                kc = b.keycode;
                b.keycode = 0; // dropped below
            } else if (borrowed.empty()) {
                Report(u.first.first, "nessun tasto libero nella mappa della tastiera");
                if (u.second.first)
                    Report(u.second.first, "nessun tasto libero nella mappa della tastiera");
                continue;
            } else {
                // More characters than spare keys: these get keys when
                // they come, in place of the ones bound now.
                waitingChars.push_back(u.first);
                if (u.second.first)
                    waitingChars.push_back(u.second);
                continue;
            }
            // Both columns of the core map: a lone character on both, so a
            // client that looks at the shifted column finds the same one.
            KeySym syms[2] = {u.first.second, u.second.first ? u.second.second : u.first.second};
            ChangeMapping(kc, syms);
            borrowed.push_back({kc, u.first.first, u.first.second, u.second.first});
            changed = true;
        }
        std::erase_if(borrowed, [](const TBorrowed& b) { return b.keycode == 0; });
        if (changed)
            LoadKeymap();
    }

    // A character still waiting for a spare key is about to be typed: the
    // spare keys are bound again, this character first.
    bool BorrowFor(unsigned char ch) {
        auto it = std::find_if(waitingChars.begin(), waitingChars.end(), [ch](const auto& p) { return p.first == ch; });
        if (it == waitingChars.end())
            return false;
        std::vector<std::pair<unsigned char, KeySym>> next{*it};
        for (const auto& p : waitingChars)
            if (p.first != ch)
                next.push_back(p);
        for (const auto& b : borrowed) {
            next.emplace_back(b.ch, b.sym);
            if (b.ch2)
                next.emplace_back(b.ch2, KeysymsForCp1252(b.ch2).front());
        }
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(kRebindDelayMs));
        RestoreBorrowed();
        LoadKeymap();
        BorrowKeys(next);
        return true;
    }

    // Clears the borrowed keycodes. One that no longer carries our character
    // was changed by someone else (a new layout): it is left as it is.
    void RestoreBorrowed() {
        XSync(dpy, False);
        for (const TBorrowed& b : borrowed) {
            int perCode = 0;
            KeySym* now = XGetKeyboardMapping(dpy, b.keycode, 1, &perCode);
            const bool ours = now && perCode > 0 && now[0] == b.sym;
            if (now)
                XFree(now);
            if (!ours)
                continue;
            KeySym none[2] = {NoSymbol, NoSymbol};
            ChangeMapping(b.keycode, none);
        }
        borrowed.clear();
    }

    // Forgets bindings the server no longer has (the layout was replaced
    // since): those keycodes are not ours to clear any more.
    void DropLostBindings() {
        std::erase_if(borrowed, [this](const TBorrowed& b) {
            return keymap.Key(b.keycode)->groups.empty() || keymap.Sym(b.keycode, 0, 0) != b.sym;
        });
    }

    void Report(unsigned char ch, const char* why) {
        if (reported.insert(ch).second)
            KeyboardLog("Tastiera emulata: impossibile scrivere il carattere " + DescribeCp1252Char(ch) + ": " + why);
    }

    void Fake(KeyCode kc, bool down) {
        if (kc == 0)
            return;
        // The map change was announced before this key, but a client may
        // read it later than the key: Chromium, its cores busy, took the
        // first character of a short text with the old map, where the
        // borrowed keycode has no character, and lost it. One wait after
        // each batch of changes lets it catch up; keys that follow need none.
        if (down && mapSettlePending) {
            mapSettlePending = false;
            XSync(dpy, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(kMapSettleMs));
        }
        XTestFakeKeyEvent(dpy, kc, down ? True : False, CurrentTime);
        XFlush(dpy);
        lastKey = std::chrono::steady_clock::now();
    }

    void LoadKeymap() {
        layout.keys.clear();
        keymapLoaded = false;
        keymap = ReadKeymap(dpy);
        layout = X11LayoutFor(keymap);
        if (layout.numLockMask)
            numLockMask = layout.numLockMask;
        keymapLoaded = true;
    }

    void EnsureKeymap() {
        if (!keymapLoaded)
            LoadKeymap();
    }

    std::optional<TXKey> Resolve(uint32_t key) {
        if (key & kLayoutKeyFlag)
            return TXKey{static_cast<uint8_t>(key & 0xFF), (key >> 8) & 0xFF};
        EnsureKeymap();
        return layout.Find(KeysymsForVirtualKey(static_cast<uint8_t>(key)));
    }

    void SetModifier(bool& isDown, KeyCode kc, bool want) {
        if (isDown == want || kc == 0)
            return;
        Fake(kc, want);
        isDown = want;
    }

    // Puts down exactly the modifiers a key needs: those of its level, plus
    // those the interpreter holds beyond what that level accounts for.
    void PressModifiersFor(unsigned mask) {
        const uint8_t level = layout.ShiftStateOf(mask);
        const bool shift = (mask & ShiftMask) || (logicalShift && !(level & ssShift));
        const bool control = (mask & ControlMask) || (logicalControl && !(level & ssControl));
        const bool alt = (mask & layout.altMask) || (logicalAlt && !(level & ssAlt));
        const bool level3 = layout.level3Mask && (mask & layout.level3Mask);
        SetModifier(downLevel3, layout.level3Key, level3);
        SetModifier(downShift, layout.shiftKey, shift);
        SetModifier(downControl, layout.controlKey, control);
        SetModifier(downAlt, layout.altKey, alt);
    }

    // After a release: lets go of the modifiers nothing holds any more.
    void ReleaseUnheldModifiers() {
        if (downLevel3 && !(logicalControl && logicalAlt))
            SetModifier(downLevel3, layout.level3Key, false);
        if (downShift && !logicalShift)
            SetModifier(downShift, layout.shiftKey, false);
        if (downControl && !logicalControl)
            SetModifier(downControl, layout.controlKey, false);
        if (downAlt && !logicalAlt)
            SetModifier(downAlt, layout.altKey, false);
    }

    bool* LogicalModifier(uint32_t key) {
        switch (key) {
        case vk::Shift:
        case vk::LShift:
            return &logicalShift;
        case vk::Control:
        case vk::LControl:
            return &logicalControl;
        case vk::Menu:
        case vk::LMenu:
            return &logicalAlt;
        default:
            return nullptr;
        }
    }

    void ReleaseEverything() {
        for (KeyCode kc : keysDown)
            Fake(kc, false);
        keysDown.clear();
        logicalShift = logicalControl = logicalAlt = false;
        ReleaseUnheldModifiers();
    }
};

TX11KeyPlatform::TX11KeyPlatform(const std::string& displayName) : d(std::make_unique<Impl>()) {
    // A connection of its own, even inside a Qt program on X11: the wait for
    // keyboard map changes reads events, which must not be taken from Qt.
    std::string name = displayName;
    if (name.empty())
        if (Display* qtDisplay = QtXDisplay())
            name = DisplayString(qtDisplay);
    d->dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    d->ownsDisplay = d->dpy != nullptr;
    if (!d->dpy) {
        const char* env = std::getenv("DISPLAY");
        const std::string name = !displayName.empty() ? displayName : (env ? env : "");
        throw std::runtime_error("Emulazione tastiera non disponibile: impossibile collegarsi al display X \"" + name +
                                 "\"");
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d->dpy, &event, &error, &major, &minor))
        throw std::runtime_error("Emulazione tastiera non disponibile: il server X non offre l'estensione XTEST");
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(d->dpy, &opcode, &event, &error, &major, &minor))
        throw std::runtime_error("Emulazione tastiera non disponibile: il server X non offre l'estensione XKB");
    d->xkbEventBase = event;
    XkbSelectEvents(d->dpy, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    d->restorer = std::thread([impl = d.get()] { impl->RestoreWhenQuiet(); });
}

TX11KeyPlatform::~TX11KeyPlatform() = default;

void TX11KeyPlatform::BeginTyping() {
    std::lock_guard g(d->lock);
    d->typing = true;
    // The user may have switched layout since the last text.
    d->LoadKeymap();
    d->DropLostBindings();
}

void TX11KeyPlatform::EndTyping() {
    {
        std::lock_guard g(d->lock);
        d->ReleaseEverything();
        XSync(d->dpy, False);
        d->typing = false;
    }
    d->wake.notify_all();
}

void TX11KeyPlatform::PrepareText(const std::string& text) {
    std::lock_guard g(d->lock);
    d->EnsureKeymap();
    d->reported.clear();
    d->waitingChars.clear();
    std::vector<std::pair<unsigned char, KeySym>> missing;
    std::set<unsigned char> seen;
    for (char c : text) {
        const auto ch = static_cast<unsigned char>(c);
        if (!seen.insert(ch).second)
            continue;
        const TXCharKey key = X11KeyForChar(d->layout, ch);
        if (key.kind == TXCharKey::Kind::Borrow)
            missing.emplace_back(ch, key.sym);
    }
    if (!missing.empty())
        d->BorrowKeys(missing);
}

std::optional<TKeyStroke> TX11KeyPlatform::KeyForChar(unsigned char ch) {
    std::lock_guard g(d->lock);
    d->EnsureKeymap();
    TXCharKey key = X11KeyForChar(d->layout, ch);
    if (key.kind == TXCharKey::Kind::Borrow && d->BorrowFor(ch))
        key = X11KeyForChar(d->layout, ch);
    if (key.kind == TXCharKey::Kind::Key)
        return TKeyStroke{EncodeLayoutKey(key.key.keycode, key.key.mask), d->layout.ShiftStateOf(key.key.mask)};
    if (key.kind == TXCharKey::Kind::Borrow)
        d->Report(ch, "il server X non accetta il suo simbolo");
    return std::nullopt;
}

void TX11KeyPlatform::KeyDown(uint32_t key, bool) {
    std::lock_guard g(d->lock);
    if (bool* held = d->LogicalModifier(key)) {
        *held = true;
        return;
    }
    auto k = d->Resolve(key);
    if (!k)
        return; // a key this layout does not have
    d->PressModifiersFor(k->mask);
    d->Fake(k->keycode, true);
    d->keysDown.push_back(k->keycode);
}

void TX11KeyPlatform::KeyUp(uint32_t key, bool) {
    std::lock_guard g(d->lock);
    if (bool* held = d->LogicalModifier(key)) {
        *held = false;
        d->ReleaseUnheldModifiers();
        return;
    }
    auto k = d->Resolve(key);
    if (!k)
        return;
    d->Fake(k->keycode, false);
    std::erase(d->keysDown, k->keycode);
    d->ReleaseUnheldModifiers();
}

bool TX11KeyPlatform::CapsLockOn() {
    std::lock_guard g(d->lock);
    XkbStateRec state{};
    XkbGetState(d->dpy, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
}

void TX11KeyPlatform::FlipNumLock() {
    std::lock_guard g(d->lock);
    d->EnsureKeymap();
    XkbStateRec state{};
    XkbGetState(d->dpy, XkbUseCoreKbd, &state);
    const unsigned mask = d->numLockMask;
    XkbLockModifiers(d->dpy, XkbUseCoreKbd, mask, (state.locked_mods & mask) ? 0 : mask);
    XFlush(d->dpy);
}

void TX11KeyPlatform::ProcessMessages() {
    {
        std::lock_guard g(d->lock);
        XFlush(d->dpy);
    }
    TKeyPlatform::ProcessMessages();
}

void TX11KeyPlatform::Sleep(int ms) {
    {
        std::lock_guard g(d->lock);
        XFlush(d->dpy);
    }
    TKeyPlatform::Sleep(ms);
}

std::shared_ptr<TKeyboardEmulator> MakeX11KeyboardSender(TKeyMessageSink messages, const std::string& displayName) {
    return std::make_shared<TKeyboardEmulator>(std::make_shared<TX11KeyPlatform>(displayName), std::move(messages));
}

} // namespace varlisk
