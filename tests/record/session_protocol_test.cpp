/*
 * Checks the texts a client puts on the wire for a recording session, namely the address with
 * patient id and query and the JSON control messages, and the parsing of ICD provenance. Addresses
 * and messages are compared as exact strings, so escaping, key order and defaults all count. The
 * provenance parser takes an object or a text holding one and tells an empty result from a
 * malformed input.
 */
#include "record/session_protocol.h"

#include <gtest/gtest.h>

using namespace nuvra;
namespace sp = nuvra::session_protocol;

namespace {

// Uses EXPECT because ASSERT needs a function that returns void; a text that does not parse fails
// the test and yields a null value.
json::Value parsed(const char* text)
{
    auto value = json::parse(QByteArray(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

struct AddressCase {
    const char* base;
    const char* patientId;
    sp::SessionQuery query;
    const char* expected;
};

TEST(SessionProtocolTest, AddressKeepsTheBasePathAndEncodesThePatientInOneSegment)
{
    // A slash at the end of the base or doubled inside it leaves no empty segment, while a path
    // such as v2 stays. In the query an unset value adds no parameter; knapp and an empty mode
    // both become short, and prosaic passes unchanged.
    const std::vector<AddressCase> cases = {
        {"ws://127.0.0.1:8000", "42", {}, "ws://127.0.0.1:8000/stream-ambient/42"},
        {"wss://api.example.test/", "42", {}, "wss://api.example.test/stream-ambient/42"},
        {"wss://api.example.test/v2/", "42", {}, "wss://api.example.test/v2/stream-ambient/42"},
        {"wss://api.example.test//v2", "42", {}, "wss://api.example.test/v2/stream-ambient/42"},
        {"ws://h", "a b/c?d#e", {}, "ws://h/stream-ambient/a%20b%2Fc%3Fd%23e"},
        {"ws://h", "Müller", {}, "ws://h/stream-ambient/M%C3%BCller"},
        {"ws://h", "7", {QStringLiteral("prosaic"), QStringLiteral("knapp"), QStringLiteral("de")},
         "ws://h/stream-ambient/7?output_mode=prosaic&output_mode_recommendation=short&translate=de"},
        {"ws://h", "7", {std::nullopt, QStringLiteral("prosaic"), std::nullopt},
         "ws://h/stream-ambient/7?output_mode_recommendation=prosaic"},
        {"ws://h", "7", {QStringLiteral(""), std::nullopt, QStringLiteral("pt-BR&x=1")},
         "ws://h/stream-ambient/7?output_mode=short&translate=pt-BR%26x%3D1"},
    };
    for (const AddressCase& c : cases) {
        const QUrl url = sp::sessionUrl(QString::fromUtf8(c.base), QString::fromUtf8(c.patientId), c.query);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.expected) << c.base << " " << c.patientId;
        // The server sees the id again as one segment.
        const QString lastSegment = url.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1);
        // A slash in the id is encoded as %2F, so the last path piece is the whole id, and a
        // b/c?d#e comes back intact after decoding.
        EXPECT_EQ(QUrl::fromPercentEncoding(lastSegment.toLatin1()), QString::fromUtf8(c.patientId));
    }
}

TEST(SessionProtocolTest, TestAudioAddressHasNoQuery)
{
    const QUrl url = sp::testAudioSessionUrl(QStringLiteral("ws://h/base?x=1"), QStringLiteral("a/b"));
    // The base's own query is dropped, so x=1 does not reach the address.
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), QStringLiteral("ws://h/base/stream-ambient/a%2Fb"));
}

TEST(SessionProtocolTest, TestAudioAddressCarriesOnlyTheTranslation)
{
    const QUrl url = sp::testAudioSessionUrl(QStringLiteral("ws://h/base?x=1"), QStringLiteral("a/b"),
                                             QStringLiteral("pt-BR&x=1"));
    // The & and = inside the value are encoded, so it stays one parameter and cannot add an x of
    // its own.
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), QStringLiteral("ws://h/base/stream-ambient/a%2Fb?translate=pt-BR%26x%3D1"));
}

TEST(SessionProtocolTest, ControlMessagesKeepTheirKeyOrder)
{
    EXPECT_EQ(sp::defaultAudioConfig(),
              R"({"type":"audio_config","sample_rate":16000,"channels":1,"encoding":"pcm16","bit_rate":128000,"measured":false})");
    EXPECT_EQ(sp::measuredAudioConfig(48000, 2, 24),
              R"({"type":"audio_config","sample_rate":48000,"channels":2,"encoding":"pcm16","bits_per_sample":24,"measured":true})");
    // Unknown values fall back to 1 channel and 16 bits.
    EXPECT_EQ(sp::measuredAudioConfig(16000, std::nullopt, std::nullopt),
              R"({"type":"audio_config","sample_rate":16000,"channels":1,"encoding":"pcm16","bits_per_sample":16,"measured":true})");
    EXPECT_EQ(sp::recordingStoppedFrame(), QByteArray(R"({"type":"recording_stopped"})"));
    // The fields keep the order given, zeta before history, where a sorted map would swap them. An
    // empty text is sent as an empty string, not as null.
    EXPECT_EQ(sp::templateApplied(QStringLiteral("t1"), QStringLiteral("Kontrolle \"HNO\""),
                                  {{QStringLiteral("zeta"), QStringLiteral("z")}, {QStringLiteral("history"), QString()}}),
              R"({"type":"template_applied","template_id":"t1","name":"Kontrolle \"HNO\"","data":{"zeta":"z","history":""}})");
    EXPECT_EQ(sp::fieldEdited(QStringLiteral("opIndikation")), R"({"type":"field_edited","field":"opIndikation"})");
    EXPECT_EQ(sp::fieldUnlocked(QStringLiteral("icd")), R"({"type":"field_unlocked","field":"icd"})");
}

TEST(SessionProtocolTest, IcdProvenanceAcceptsObjectsAndTextsAndSkipsBadEntries)
{
    // Two entries survive: the first code is trimmed and its missing source becomes validator. The
    // empty code, the plain number and the entries with a missing or empty rule are skipped
    // without failing the rest.
    const auto fromObject = parseIcdProvenance(parsed(
        R"({" J03.9 ":{"rule":"symptom"},"J01.0":{"rule":"r","source":"model"},"":{"rule":"x"},"A":1,"B":{"source":"s"},"C":{"rule":""}})"));
    ASSERT_TRUE(fromObject);
    const IcdProvenanceMap expected{{QStringLiteral("J03.9"), {QStringLiteral("validator"), QStringLiteral("symptom")}},
                                    {QStringLiteral("J01.0"), {QStringLiteral("model"), QStringLiteral("r")}}};
    EXPECT_EQ(*fromObject, expected);

    const auto fromText = parseIcdProvenance(json::Value(QStringLiteral(R"(  {"J03.9":{"rule":"symptom","source":""}} )")));
    ASSERT_TRUE(fromText);
    EXPECT_EQ(fromText->at(QStringLiteral("J03.9")), (IcdProvenanceEntry{QStringLiteral("validator"), QStringLiteral("symptom")}));

    // An empty object is a valid answer with no entries, unlike the malformed inputs below, which
    // give no result at all.
    const auto empty = parseIcdProvenance(parsed("{}"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    for (const json::Value& malformed :
         {json::Value(), json::Value(QStringLiteral("")), json::Value(QStringLiteral("   ")),
          json::Value(QStringLiteral("no json")), json::Value(QStringLiteral("[1]")), parsed("[]"), json::Value(3),
          json::Value(true)}) {
        EXPECT_FALSE(parseIcdProvenance(malformed).has_value());
    }
}

}  // namespace
