// virtualcard: a health card in a virtual reader. It connects to the vpcd
// driver of pcscd (reader "Virtual PCD 00 00" on port 35963, "... 00 01" on
// 35964) and answers its frames until it is ended; ending it is pulling the
// card out. When pcscd goes away it waits for the next one and goes back in.
// A card described with leave-after = N leaves by itself after answering N
// commands, as a card pulled out in the middle of a read.
//
// vpcd frames: two bytes of big-endian length, then the data. One byte is a
// control code (0 power off, 1 power on, 2 reset, 4 ATR request); anything
// longer is a command APDU, answered with the response APDU.

#include "CardImage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace varlisk::vcard;

namespace {

constexpr int kBasePort = 35963;

void Usage() {
    std::fprintf(stderr, "Uso: virtualcard --card FILE [--reader 0|1 | --port PORTA] [--host INDIRIZZO] [--atr HEX]\n"
                         "                  [--set CHIAVE=VALORE]... [--once]\n"
                         "     virtualcard --card FILE --dump\n"
                         "  --reader N  lettore virtuale N di vpcd (porta 35963 + N, predefinito 0)\n"
                         "  --set K=V   come K = V nella sezione [card] (protocol, select, fci, short-files,\n"
                         "              read-delay-ms, leave-after)\n"
                         "  --once      termina quando pcscd chiude la connessione invece di riprovare\n"
                         "  --dump      mostra ATR e file della carta ed esce\n");
}

bool ReadExact(int fd, uint8_t* data, size_t n) {
    while (n > 0) {
        // vpcd sends each frame in more than one piece; acknowledging at once
        // keeps Nagle's algorithm on its side from holding the rest back for
        // our delayed ACK (about 50 ms per command otherwise).
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        const ssize_t r = read(fd, data, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        data += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteFrame(int fd, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame{static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t w = write(fd, frame.data() + done, frame.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

int Connect(const std::string& host, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Serves one connection until pcscd closes it; false when the card left by
// itself (leave-after).
bool Serve(int fd, TVirtualCard& card, int& commands) {
    for (;;) {
        uint8_t header[2];
        if (!ReadExact(fd, header, 2))
            return true;
        std::vector<uint8_t> data(static_cast<size_t>(header[0]) << 8 | header[1]);
        if (!ReadExact(fd, data.data(), data.size()))
            return true;
        if (data.size() == 1) {
            switch (data[0]) {
            case 0: // power off
            case 1: // power on
            case 2: // reset
                card.Reset();
                break;
            case 4:
                if (!WriteFrame(fd, card.Atr()))
                    return true;
                break;
            default:
                break;
            }
        } else if (!data.empty()) {
            const TCardBehaviour& b = card.Behaviour();
            if (b.readDelayMs > 0 && data.size() >= 2 && data[1] == 0xB0)
                std::this_thread::sleep_for(std::chrono::milliseconds(b.readDelayMs));
            if (!WriteFrame(fd, card.Answer(data)))
                return true;
            if (b.leaveAfter > 0 && ++commands >= b.leaveAfter)
                return false;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string cardFile, host = "127.0.0.1", atr;
    std::vector<std::string> settings;
    int port = kBasePort;
    bool once = false, dump = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--card")
            cardFile = value();
        else if (a == "--port")
            port = std::atoi(value().c_str());
        else if (a == "--reader")
            port = kBasePort + std::atoi(value().c_str());
        else if (a == "--host")
            host = value();
        else if (a == "--atr")
            atr = value();
        else if (a == "--set")
            settings.push_back(value());
        else if (a == "--once")
            once = true;
        else if (a == "--dump")
            dump = true;
        else {
            Usage();
            return 2;
        }
    }
    if (cardFile.empty() || port <= 0 || port > 65535) {
        Usage();
        return 2;
    }

    TCardImage image;
    try {
        image = LoadCardDescription(cardFile);
        if (!atr.empty())
            image.atr = ParseHexBytes(atr);
        for (const auto& setting : settings) {
            const auto eq = setting.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("--set vuole CHIAVE=VALORE, non " + setting);
            ApplyCardSetting(image, setting.substr(0, eq), setting.substr(eq + 1));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "virtualcard: %s\n", e.what());
        return 1;
    }
    if (dump) {
        std::printf("ATR %s\n", HexBytes(image.atr).c_str());
        for (const auto& [path, bytes] : image.files)
            std::printf("%s (%zu byte)\n%s\n", path.c_str(), bytes.size(), HexBytes(bytes).c_str());
        return 0;
    }

    TVirtualCard card(std::move(image));
    bool announcedWait = false;
    for (;;) {
        const int fd = Connect(host, port);
        if (fd < 0) {
            if (!announcedWait) {
                std::fprintf(stderr, "virtualcard: attendo vpcd su %s:%d\n", host.c_str(), port);
                announcedWait = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::fprintf(stderr, "virtualcard: carta inserita (%s:%d)\n", host.c_str(), port);
        announcedWait = false;
        card.Reset();
        int commands = 0;
        const bool stayed = Serve(fd, card, commands);
        close(fd);
        if (!stayed) {
            std::fprintf(stderr, "virtualcard: carta tolta dopo %d comandi\n", commands);
            return 0;
        }
        std::fprintf(stderr, "virtualcard: connessione chiusa da pcscd\n");
        if (once)
            return 0;
    }
}
