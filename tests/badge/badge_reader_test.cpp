// The reader component: read delivery with the track-2 conventions, reader
// messages, error texts, the Track rule and the model registry.

#include "badge/BRU53.h"
#include "badge/wmProtocol.h"

#include "BadgeTestSupport.h"

#include <gtest/gtest.h>
#include <set>

using namespace varlisk;
using namespace std::chrono_literals;

namespace {

// A reader whose "last read" is set by the test.
class TScriptedReader : public TCustomBadgeReader {
public:
    std::string data;
    std::string GetReadData() override { return data; }
    TStatiDispo Status() const override { return TStatiDispo::sdAttivo; }

protected:
    void OpenDevice() override {}
    void CloseDevice() override {}
};

struct Recorder {
    std::vector<std::string> reads, errors;
    int badCrc = 0, failRead = 0, badInsert = 0, timeouts = 0, restores = 0, writed = 0;
    std::vector<int> statuses;
    void Bind(TCustomBadgeReader& r) {
        r.OnReadedBadge = [this](TCustomBadgeReader*, const std::string& t) { reads.push_back(t); };
        r.OnError = [this](TCustomBadgeReader*, uint8_t c, uint8_t e, const std::string& m) {
            errors.push_back(std::to_string(c) + "/" + std::to_string(e) + "/" + m);
        };
        r.OnBadCRCData = [this](TCustomBadgeReader*) { ++badCrc; };
        r.OnFailReadBadge = [this](TCustomBadgeReader*) { ++failRead; };
        r.OnBadInsertBadge = [this](TCustomBadgeReader*) { ++badInsert; };
        r.OnTimeout = [this](TCustomBadgeReader*) { ++timeouts; };
        r.OnRestore = [this](TCustomBadgeReader*) { ++restores; };
        r.OnWritedBadge = [this](TCustomBadgeReader*) { ++writed; };
        r.OnChangedBadgeStatus = [this](TCustomBadgeReader*, int32_t s) { statuses.push_back(s); };
    }
};

class BadgeReader : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApp();
        rec.Bind(reader);
    }
    void Post(uint32_t msg, std::uintptr_t w, std::intptr_t l) {
        ASSERT_TRUE(PostMessage(reader.Handle(), msg, w, l));
        test::PumpFor(5ms);
    }
    std::string WithChecksum(const std::string& clear) {
        const int sum = TessChecksum(clear);
        return clear + char('0' + sum / 10) + char('0' + sum % 10);
    }
    TScriptedReader reader;
    Recorder rec;
};

} // namespace

TEST_F(BadgeReader, readWithOtherTracksIsDeliveredAsIs) {
    reader.SetTrack(4);
    reader.data = "ABC\r123";
    Post(WM_BADGEREAD, 1, kBadgeReadOk);
    EXPECT_EQ(rec.reads, std::vector<std::string>{"ABC\r123"});
    EXPECT_EQ(reader.LastTessera(), "ABC\r123");
}

TEST_F(BadgeReader, trackTwoReadIsDeliveredWithoutAValidChecksum) {
    reader.SetTrack(2);
    reader.SetCrypt(false);
    reader.data = WithChecksum("4711");
    Post(WM_BADGEREAD, 1, kBadgeReadOk);
    EXPECT_EQ(rec.reads, std::vector<std::string>{"4711"});
    EXPECT_EQ(rec.badCrc, 0);
}

TEST_F(BadgeReader, trackTwoReadWithAWrongChecksumOnlyRaisesBadCrc) {
    reader.SetTrack(2);
    reader.SetCrypt(false);
    const std::string good = WithChecksum("4711");
    std::string wrong = good;
    wrong.back() = wrong.back() == '9' ? '0' : char(wrong.back() + 1);
    for (const std::string& text : {wrong, std::string("7"), std::string("47AB")}) {
        reader.data = text;
        Post(WM_BADGEREAD, 1, kBadgeReadOk);
    }
    EXPECT_TRUE(rec.reads.empty());
    EXPECT_EQ(rec.badCrc, 3);
}

TEST_F(BadgeReader, trackTwoReadIsDecodedThroughTheCodeTableBeforeTheChecksum) {
    reader.SetTrack(2);
    const std::string clear = "80380001200012345678";
    reader.data = reader.CodeTable().Encode(WithChecksum(clear));
    ASSERT_EQ(reader.data.size(), clear.size() + 2);
    Post(WM_BADGEREAD, 1, kBadgeReadOk);
    EXPECT_EQ(rec.reads, std::vector<std::string>{clear});
}

TEST_F(BadgeReader, codeTableColumnsAreDistinctAndDecodingUndoesEncoding) {
    const auto& t = reader.CodeTable();
    for (int c = 0; c < TTrack2CodeTable::kColumns; ++c) {
        std::set<char> column;
        for (int r = 0; r < TTrack2CodeTable::kRows; ++r)
            column.insert(t.At(r, c));
        EXPECT_EQ(column.size(), static_cast<size_t>(TTrack2CodeTable::kRows)) << "column " << c;
    }
    const std::string digits = "0123456789987654321001234567890123";
    EXPECT_EQ(t.Encode(t.Decode(digits)), digits);
    EXPECT_EQ(t.Decode(t.Encode(digits)), digits);
    EXPECT_NE(t.Decode(digits), digits);
    EXPECT_EQ(t.Decode("1x2"), (std::string{t.At(1, 0), 'F', t.At(2, 2)}));
    // A character no digit row holds at that position is dropped.
    EXPECT_EQ(t.Encode(std::string(1, t.At(10, 0))), "");
}

TEST(TessChecksum, sumsTheBytesPlusOneModulo256ThenModulo100) {
    EXPECT_EQ(TessChecksum(""), 1);
    EXPECT_EQ(TessChecksum("A"), 66);                   // 65 + 1
    EXPECT_EQ(TessChecksum(std::string(1, '\xff')), 0); // (255 + 1) % 256
    EXPECT_EQ(TessChecksum("zz"), (244 + 1) % 100);     // 122 * 2 = 244
    EXPECT_EQ(TessChecksum("zzz"), ((366 % 256) + 1) % 100);
}

TEST_F(BadgeReader, readerMessagesRaiseTheirEvents) {
    Post(WM_BADGEREAD, 1, kBadgeReadFailed);
    Post(WM_BADGEREAD, 1, kBadgeReadBadCRC);
    Post(WM_BADGESTATUS, 0, 5);
    Post(WM_BADGECOMERROR, 0, 0);
    Post(WM_BADGETIMEOUT, 0, 0);
    Post(WM_BADGERESTORE, 0, 0);
    Post(WM_BADGEBADINSERT, 0, 0);
    Post(WM_BADGEWRITED, kCmdWrite, 0);
    Post(WM_BADGEWRITED, kCmdRead, 0);
    Post(WM_BADGEERROR, 12, 19);
    EXPECT_EQ(rec.failRead, 1);
    EXPECT_EQ(rec.badCrc, 1);
    EXPECT_EQ(rec.statuses, std::vector<int>{5});
    EXPECT_EQ(rec.timeouts, 1);
    EXPECT_EQ(rec.restores, 1);
    EXPECT_EQ(rec.badInsert, 1);
    EXPECT_EQ(rec.writed, 1);
    EXPECT_EQ(rec.errors,
              (std::vector<std::string>{"0/0/Communication Error", "12/19/Error communicating with IC processor"}));
}

TEST_F(BadgeReader, reportWithTextBecomesAnErrorAndAnEmptyOneIsIgnored) {
    auto report = std::make_unique<TStdMessage>();
    report->dataStr = "ttyUSB0: FRAME ERROR";
    PostStdMessage(reader.Handle(), std::move(report));
    PostStdMessage(reader.Handle(), std::make_unique<TStdMessage>());
    auto other = std::make_unique<TStdMessage>();
    other->tipo = 1;
    other->dataStr = "non un errore";
    PostStdMessage(reader.Handle(), std::move(other));
    test::PumpFor(10ms);
    EXPECT_EQ(rec.errors, std::vector<std::string>{"0/0/ttyUSB0: FRAME ERROR"});
}

TEST(BadgeErrorText, coversTheReaderCodes) {
    const std::pair<int, const char*> cases[] = {
        {0, "Communication error"},
        {1, "Communication error"},
        {4, "Communication error"},
        {2, "Cannot execute"},
        {5, "Time Error"},
        {6, "Card Error"},
        {10, "Card Jammed"},
        {17, "Card Jammed"},
        {18, "Card Jammed"},
        {11, "Shutter Error"},
        {16, "Card Moved"},
        {19, "Error communicating with IC processor"},
        {20, "Error writing"},
        {21, "Read Error"},
        {24, "Read Error"},
        {25, "Blank Track"},
        {27, "Card Entry Disabled"},
        {30, "Power down"},
        {3, ""},
        {26, ""},
        {255, ""},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(BadgeErrorText(code), text) << code;
}

TEST_F(BadgeReader, bruReaderMapsReadErrorsToTheirEventsAndTheRestToOnError) {
    TBRU53BadgeReader bru;
    Recorder r;
    r.Bind(bru);
    auto post = [&](std::uintptr_t cmd, std::intptr_t code) { PostMessage(bru.Handle(), WM_BADGEERROR, cmd, code); };
    post(kCmdRead, 24);
    post(kCmdRead, 25);
    post(kCmdRead, 21);
    post(kCmdWrite, 20);
    test::PumpFor(10ms);
    EXPECT_EQ(r.badCrc, 1);
    EXPECT_EQ(r.badInsert, 1);
    EXPECT_EQ(r.failRead, 1);
    EXPECT_EQ(r.errors, std::vector<std::string>{"55/20/Error writing"});

    bru.OnFailReadBadge = nullptr;
    post(kCmdRead, 21);
    test::PumpFor(10ms);
    EXPECT_EQ(r.errors.back(), "54/21/Read Error");
}

TEST_F(BadgeReader, trackOutsideOneToSevenIsRefusedAndKeepsThePreviousValue) {
    TBRU53BadgeReader bru;
    bru.SetTrack(4);
    for (int bad : {0, 8, -1}) {
        try {
            bru.SetTrack(bad);
            ADD_FAILURE() << bad;
        } catch (const EBadgeError& e) {
            EXPECT_STREQ(e.what(), "Tack value invalid: use 1 to 7");
        }
        EXPECT_EQ(bru.Track(), 4);
    }
    for (int t = 1; t <= 7; ++t)
        EXPECT_TRUE(bru.TrackSupported(t));
    EXPECT_FALSE(bru.TrackSupported(8));
}

TEST_F(BadgeReader, writingACardIsUnsupported) {
    TBRU53BadgeReader bru;
    try {
        bru.WriteCard("123");
        ADD_FAILURE();
    } catch (const EBadgeError& e) {
        EXPECT_STREQ(e.what(), "Unsupported Badge Function");
    }
}

TEST_F(BadgeReader, bruDefaultsAndInactiveState) {
    TBRU53BadgeReader bru;
    EXPECT_FALSE(bru.Active());
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
    EXPECT_EQ(bru.GetReadData(), "");
    EXPECT_EQ(bru.StatoTessera(), 1);
    EXPECT_EQ(bru.DispVersion(), "");
    EXPECT_TRUE(bru.IsStripe());
    bru.SetCoercitivity(TCoercitivity::hico);
    EXPECT_EQ(bru.Coercitivity(), TCoercitivity::hico);
    reader.SetCoercitivity(TCoercitivity::hico); // the base supports none
    EXPECT_EQ(reader.Coercitivity(), TCoercitivity::loco);
}

TEST(BadgeReaderModels, theThreeBruModelsAreRegisteredAndFoundWithoutCase) {
    test::EnsureApp();
    const auto models = BadgeReaderModels();
    for (const char* m : {"BRU-53", "MCR-300", "MCR-500"})
        EXPECT_NE(std::find(models.begin(), models.end(), m), models.end()) << m;
    EXPECT_TRUE(std::is_sorted(models.begin(), models.end()));
    auto reader = CreateBadgeReader("mcr-500");
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(dynamic_cast<TBRU53BadgeReader*>(reader.get()), nullptr);
    EXPECT_EQ(CreateBadgeReader("XYZ-1"), nullptr);

    RegisterBadgeReader("bru-53", nullptr); // already there: ignored
    EXPECT_EQ(BadgeReaderModels().size(), models.size());
    RegisterBadgeReader("ACME-1", [] { return std::make_unique<TBRU53BadgeReader>(); });
    EXPECT_EQ(BadgeReaderModels().front(), "ACME-1");
    UnregisterBadgeReader("acme-1");
    EXPECT_EQ(BadgeReaderModels(), models);
}

TEST_F(BadgeReader, activatingOnAMissingPortRaisesButStaysActiveAndTimesOut) {
    TBRU53BadgeReader bru;
    Recorder r;
    r.Bind(bru);
    bru.SetPreferredPortSource([] { return std::string(); });
    bru.SetCOM("/nonexistent/varlisk-lettore");
    try {
        bru.SetActive(true);
        ADD_FAILURE() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(std::string(e.what()), "/nonexistent/varlisk-lettore: porta non trovata (lettore scollegato?)");
    }
    EXPECT_TRUE(bru.Active());
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
    test::PumpFor(150ms); // a few supervision ticks
    EXPECT_EQ(r.timeouts, 1);
    EXPECT_EQ(r.restores, 0);
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
    bru.SetActive(false);
    EXPECT_FALSE(bru.Active());
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
}

TEST_F(BadgeReader, emptyPortNameIsFilledFromThePreferredPortWhileMissing) {
    TBRU53BadgeReader bru;
    int asked = 0;
    bru.SetPreferredPortSource([&asked] {
        ++asked;
        return std::string("/nonexistent/preferita");
    });
    bru.SetCOM("");
    EXPECT_THROW(bru.SetActive(true), ECommError); // no name: nothing opens
    EXPECT_TRUE(bru.Active());
    ASSERT_TRUE(test::PumpUntil([&] { return asked > 0; }));
    EXPECT_EQ(bru.Protocol()->ComPort(), "/nonexistent/preferita");
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
}
