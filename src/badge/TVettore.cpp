/*
 * Gives the physical vector its shared behaviour. A state or enable change is turned into a call
 * of the subclass's Open or Close. Logs go out as reports posted to the host window, and errors go
 * to the owner's callbacks. Write hands a non-empty string to the subclass's WriteBuf.
 */
#include "badge/TVettore.h"

namespace varlisk {

void PostReport(TWindowHandle host, TFisicVector* sender, int32_t id, const std::string& text, int level,
                const TDateTime& time) {
    // The report is owned by the unique_ptr handed to PostStdMessage, which frees it when posting
    // fails. A tipo of 0 marks error text.
    auto report = std::make_unique<TStdMessage>();
    report->Mittente = sender;
    report->ID = id;
    report->tipo = 0;
    report->orario = time;
    report->dataInt = level;
    report->dataStr = text;
    PostStdMessage(host, std::move(report));
}

TFisicVector::TFisicVector(TWindowHandle aWindow) : WinHost(aWindow) {}

TFisicVector::~TFisicVector() = default;

void TFisicVector::SetDeviceName(const std::string& value) {
    FDeviceName = value;
}

std::string TFisicVector::DeviceName() const {
    return FDeviceName;
}

// An equal state does nothing. Otherwise the requested state only chooses between Open and Close,
// and FStato is not assigned here.
void TFisicVector::SetStato(TVectorState value) {
    if (value == FStato)
        return;
    switch (value) {
    case TVectorState::vsIdle:
    case TVectorState::vsDropping:
    case TVectorState::vsError:
        Close();
        break;
    case TVectorState::vsCalling:
    case TVectorState::vsAcceptingCall:
    case TVectorState::vsActive:
        Open();
        break;
    }
}

void TFisicVector::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    if (value)
        Open();
    else
        Close();
}

void TFisicVector::DoLog(const std::string& text, int level, const TDateTime& time) {
    PostReport(WinHost, this, fID, DeviceName() + ": " + text, level, time);
}

// FError keeps the latest error bits for LastErrors. Both callbacks fire when set, the
// two-argument one first.
void TFisicVector::DoError(TFisicVector* Sender, uint32_t Errors, const std::string& text) {
    FError = Errors;
    if (OnError)
        OnError(Sender, Errors);
    if (OnError2)
        OnError2(Sender, Errors, text);
}

// An empty string returns 0 without calling WriteBuf.
int TFisicVector::Write(const std::string& Trama) {
    if (Trama.empty())
        return 0;
    return WriteBuf(Trama.data(), static_cast<int>(Trama.size()));
}

bool TFisicVector::GetDevConfig(void*, int& size) {
    size = 0;
    return true;
}

bool TFisicVector::SetDevConfig(const void*, int) {
    return true;
}

// Any state other than vsIdle returns true without opening again.
bool TFisicVector::Connect() {
    if (FStato != TVectorState::vsIdle)
        return true;
    return Open();
}

bool TFisicVector::ConnectTo(const std::string&) {
    return false;
}

} // namespace varlisk
