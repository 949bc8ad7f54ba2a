// Typing speed into a real X server: the same 1,000-character text typed by
// the keyboard emulation and by "xdotool type --delay 0" into the test
// window on a private Xvfb, with the characters each of them lost, and the
// time per character of the pause mode against what its pauses add up to.

#include "keyboard/FakeKeyPlatform.h"
#include "keyboard/XDesk.h"
#include "platform/x11/X11KeyPlatform.h"
#include "system/Cp1252.h"

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace varlisk;
using varlisk::test::TXDesk;

namespace {

// Letters of both cases, digits, punctuation (the key language's own marks
// included) and line breaks, in a fixed order.
std::string MixedText(size_t length) {
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string digits = "0123456789";
    const std::string punct = ".,;:!?'\"-_/\\@#$&*=<>[]|+^%~(){}";
    std::mt19937 rng(20240514);
    std::string s;
    while (s.size() < length) {
        const unsigned r = rng() % 100;
        if (r < 45)
            s += lower[rng() % lower.size()];
        else if (r < 60)
            s += upper[rng() % upper.size()];
        else if (r < 72)
            s += digits[rng() % digits.size()];
        else if (r < 84)
            s += punct[rng() % punct.size()];
        else if (r < 97)
            s += ' ';
        else
            s += '\n';
    }
    return s;
}

// The same text in the key language: its marks typed as themselves.
std::string AsKeyText(const std::string& text) {
    std::string k;
    for (char c : text) {
        switch (c) {
        case '+':
        case '^':
        case '%':
        case '~':
        case '(':
        case ')':
            k += '{';
            k += c;
            k += '}';
            break;
        case '{':
            k += "{{}";
            break;
        case '}':
            k += "{}}";
            break;
        default:
            k += c;
        }
    }
    return k;
}

// Characters of `sent` missing from `got` (by longest common subsequence),
// and characters that arrived but were never sent.
struct Loss {
    size_t lost = 0;
    size_t extra = 0;
};
Loss CompareBytes(const std::u32string& sent, const std::u32string& got) {
    std::vector<std::vector<uint16_t>> l(sent.size() + 1, std::vector<uint16_t>(got.size() + 1, 0));
    for (size_t i = 1; i <= sent.size(); ++i)
        for (size_t j = 1; j <= got.size(); ++j)
            l[i][j] = sent[i - 1] == got[j - 1] ? l[i - 1][j - 1] + 1 : std::max(l[i - 1][j], l[i][j - 1]);
    const size_t common = l[sent.size()][got.size()];
    return {sent.size() - common, got.size() - common};
}

std::u32string CodePoints(const std::string& utf8) {
    return QString::fromUtf8(utf8).toStdU32String();
}

// `sent` in Windows-1252, `got` in UTF-8 as the window reports it.
Loss Compare(const std::string& sent, const std::string& got) {
    return CompareBytes(CodePoints(Cp1252ToUtf8(sent)), CodePoints(got));
}

// The same mixed text with one character in ten replaced by a letter or
// sign the US layout has no key for (Windows-1252).
std::string WithForeignChars(std::string text) {
    const std::string foreign = "\xE8\xE0\xF9\xF2\xEC\xE9\x80\xC4\xD6\xDC\xDF\xC8\xD2\xE4\xFC";
    for (size_t i = 9, n = 0; i < text.size(); i += 10, ++n)
        text[i] = foreign[n % foreign.size()];
    return text;
}

struct Run {
    double sendMs = 0;    // until the typist returned
    double deliverMs = 0; // until the window had every key
    Loss loss;
};

Run TypeOurs(TXDesk& desk, const std::string& text, bool pause, int pauseMs) {
    auto sender = MakeX11KeyboardSender([](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); },
                                        desk.DisplayName());
    sender->SetPauseMs(pauseMs);
    const std::string keys = AsKeyText(text);
    QElapsedTimer timer;
    timer.start();
    sender->SendKeyString(keys, true, pause);
    Run r;
    r.sendMs = timer.nsecsElapsed() / 1e6;
    sender->SendKeyString("{F12}", true, false);
    const auto report = desk.WaitReport(120000);
    r.deliverMs = timer.nsecsElapsed() / 1e6;
    r.loss = Compare(text, report.text);
    return r;
}

Run TypeXdotool(TXDesk& desk, const std::string& text) {
    auto marker = MakeX11KeyboardSender({}, desk.DisplayName());
    QElapsedTimer timer;
    timer.start();
    const int rc =
        desk.Run(QStringLiteral("xdotool"), {"type", "--delay", "0", QString::fromStdString(Cp1252ToUtf8(text))});
    Run r;
    r.sendMs = timer.nsecsElapsed() / 1e6;
    if (rc != 0)
        std::fprintf(stderr, "xdotool type: codice di uscita %d\n", rc);
    marker->SendKeyString("{F12}", true, false);
    const auto report = desk.WaitReport(120000);
    r.deliverMs = timer.nsecsElapsed() / 1e6;
    r.loss = Compare(text, report.text);
    return r;
}

// What the pauses of the pause mode add up to for a text: the emulation run
// against the recording keyboard, whose clock only moves when it sleeps.
double IdealPausedMs(const std::string& keyText, int pauseMs) {
    auto fake = std::make_shared<varlisk::test::TFakeKeyPlatform>();
    TKeyboardEmulator emulator(fake, [](const std::string&) {});
    emulator.SetPauseMs(pauseMs);
    const int64_t start = fake->NowMs();
    emulator.SendKeyString(keyText, true, true);
    return static_cast<double>(fake->NowMs() - start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    TXDesk desk;
    desk.StartTarget(VK_TYPING_TARGET);

    const std::string text = MixedText(1000);
    constexpr int kRounds = 3;
    std::vector<double> oursSend, oursDeliver, xdoSend, xdoDeliver;
    size_t oursLost = 0, oursExtra = 0, xdoLost = 0, xdoExtra = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Run o = TypeOurs(desk, text, false, 0);
        oursSend.push_back(o.sendMs);
        oursDeliver.push_back(o.deliverMs);
        oursLost += o.loss.lost;
        oursExtra += o.loss.extra;
        const Run x = TypeXdotool(desk, text);
        xdoSend.push_back(x.sendMs);
        xdoDeliver.push_back(x.deliverMs);
        xdoLost += x.loss.lost;
        xdoExtra += x.loss.extra;
    }
    const double n = static_cast<double>(text.size());
    const double ours = n / (Median(oursDeliver) / 1000.0);
    const double xdo = n / (Median(xdoDeliver) / 1000.0);
    std::printf("Testo: %zu caratteri (lettere, cifre, punteggiatura, maiuscole, a capo), %d giri, mediana\n",
                text.size(), kRounds);
    const size_t total = text.size() * kRounds;
    std::printf("SendKeyString         : %6.0f caratteri/s (invio %.1f ms, consegna %.1f ms), persi %zu su %zu, "
                "in piu' %zu\n",
                ours, Median(oursSend), Median(oursDeliver), oursLost, total, oursExtra);
    std::printf("xdotool type --delay 0: %6.0f caratteri/s (invio %.1f ms, consegna %.1f ms), persi %zu su %zu, "
                "in piu' %zu\n",
                xdo, Median(xdoSend), Median(xdoDeliver), xdoLost, total, xdoExtra);
    std::printf("Rapporto SendKeyString / xdotool: %.2f\n", ours / xdo);

    // One character in ten outside the layout: typed through spare keycodes.
    const std::string foreignText = WithForeignChars(text);
    std::vector<double> fOurs, fXdo;
    size_t fOursLost = 0, fOursExtra = 0, fXdoLost = 0, fXdoExtra = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Run o = TypeOurs(desk, foreignText, false, 0);
        fOurs.push_back(o.deliverMs);
        fOursLost += o.loss.lost;
        fOursExtra += o.loss.extra;
        const Run x = TypeXdotool(desk, foreignText);
        fXdo.push_back(x.deliverMs);
        fXdoLost += x.loss.lost;
        fXdoExtra += x.loss.extra;
    }
    const double fo = n / (Median(fOurs) / 1000.0), fx = n / (Median(fXdo) / 1000.0);
    std::printf("Testo con 1 carattere su 10 fuori dalla disposizione US (%zu caratteri), %d giri, mediana\n",
                foreignText.size(), kRounds);
    std::printf("SendKeyString         : %6.0f caratteri/s (consegna %.1f ms), persi %zu su %zu, in piu' %zu\n", fo,
                Median(fOurs), fOursLost, total, fOursExtra);
    std::printf("xdotool type --delay 0: %6.0f caratteri/s (consegna %.1f ms), persi %zu su %zu, in piu' %zu\n", fx,
                Median(fXdo), fXdoLost, total, fXdoExtra);
    std::printf("Rapporto SendKeyString / xdotool: %.2f\n", fo / fx);

    // Pause mode on a shorter piece of the same text: 15 ms per key.
    const std::string pausedText = text.substr(0, 200);
    const Run p = TypeOurs(desk, pausedText, true, 15);
    const double ideal = IdealPausedMs(AsKeyText(pausedText), 15);
    const double pn = static_cast<double>(pausedText.size());
    std::printf("Pausa 15 ms (%zu caratteri): %.2f ms/carattere misurati, %.2f ms/carattere ideali (%+.1f%%), "
                "persi %zu\n",
                pausedText.size(), p.sendMs / pn, ideal / pn, 100.0 * (p.sendMs - ideal) / ideal, p.loss.lost);
    return oursLost == 0 && fOursLost == 0 && p.loss.lost == 0 ? 0 : 1;
}
