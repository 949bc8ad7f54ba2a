#pragma once

// The end-to-end tests' smart-card peer: a private pcscd with the vpcd
// virtual readers and the project's virtual health cards, driven through
// scripts/pcscd-env. Tests that use it carry RESOURCE_LOCK pcscd: only one
// pcscd can run on a machine.

#include <string>
#include <vector>

namespace varlisk::test {

class TPcscdEnv {
public:
    // Starts pcscd with the two virtual readers, or with no reader at all.
    // Throws std::runtime_error with the script's output when it cannot.
    explicit TPcscdEnv(bool noReaders = false);
    ~TPcscdEnv();
    TPcscdEnv(const TPcscdEnv&) = delete;
    TPcscdEnv& operator=(const TPcscdEnv&) = delete;

    // Returns once pcscd has seen the card. card is a name in
    // tests/smartcard/cards ("rome") or a description file.
    void Insert(int reader, const std::string& card, const std::string& atr = {});
    // The same with [card] settings of the virtual card ("leave-after=3").
    void InsertWith(int reader, const std::string& card, const std::vector<std::string>& settings);
    // Returns once pcscd has seen the card go.
    void Remove(int reader);
    // pcscd alone ends and starts again; the cards wait for it and are back
    // in their readers when StartPcscd returns.
    void StopPcscd();
    void StartPcscd();

    // "Virtual PCD 00 00" and "Virtual PCD 00 01".
    static std::string ReaderName(int reader);

private:
    static void Run(const std::string& args);
};

} // namespace varlisk::test
