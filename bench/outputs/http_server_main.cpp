// The card server alone, for load measurements: serves a data card read from
// a file (Windows-1252 bytes, as the program keeps it) until SIGINT or SIGTERM.
// Usage: http_card_server PORT CARD_FILE

#include "outputs/HttpServer.h"
#include "system/Cp1252.h"
#include "system/Descriptors.h"
#include "system/Log.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Uso: %s PORTA FILE_SCHEDA\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "Impossibile leggere %s\n", argv[2]);
        return 1;
    }
    std::ostringstream card;
    card << in.rdbuf();

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // the server's threads inherit the mask

    // As both programs do at start.
    varlisk::RaiseDescriptorLimit();
    varlisk::CreateProgramLog();
    varlisk::TdmTSHttpServer server;
    server.SetPort(static_cast<uint16_t>(std::atoi(argv[1])));
    server.SetDataCard(card.str());
    try {
        server.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", varlisk::Cp1252ToUtf8(e.what()).c_str());
        return 1;
    }
    std::printf("%u\n", server.BoundPort());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    server.Stop();
    varlisk::DestroyProgramLog();
    return 0;
}
