#pragma once

// What every value record promises, checked in one place for each record's test:
//   test::expectRecordConforms(sample, otherSample, {.className = "PatientFormData",
//                                                    .fields = {"id", "anamnese"},
//                                                    .hidden = {"the password"}});
// - toJson then fromJson gives the record back (also when fromJson answers std::expected or
//   std::optional);
// - a copy is equal and, where the record has a qHash, hashes equally; the other sample differs;
// - the text form names the class and every listed field, and shows none of the hidden texts.

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <type_traits>

namespace nuvra::test {

struct RecordExpectations {
    const char* className = "";
    QStringList fields{};
    // Texts of the samples that the text form must not show (secrets, patient identity).
    QStringList hidden{};
};

namespace record_detail {

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename R>
std::string describe(const R& record)
{
    if constexpr (requires { record.toString(); }) {
        return record.toString().toStdString();
    } else {
        return "(record)";
    }
}

template <typename R>
void expectRoundTrip(const R& record)
{
    if constexpr (requires { R::fromJson(record.toJson()); }) {
        auto read = R::fromJson(record.toJson());
        using Read = decltype(read);
        if constexpr (IsExpected<Read>::value) {
            ASSERT_TRUE(read.has_value()) << "fromJson refused its own toJson: " << describe(record);
            EXPECT_TRUE(*read == record) << "round trip changed " << describe(record);
        } else if constexpr (IsOptional<Read>::value) {
            ASSERT_TRUE(read.has_value()) << "fromJson refused its own toJson: " << describe(record);
            EXPECT_TRUE(*read == record) << "round trip changed " << describe(record);
        } else {
            EXPECT_TRUE(read == record) << "round trip changed " << describe(record);
        }
    }
}

}  // namespace record_detail

template <typename R>
void expectRecordConforms(const R& sample, const R& other, const RecordExpectations& expected)
{
    SCOPED_TRACE(expected.className);
    record_detail::expectRoundTrip(sample);
    record_detail::expectRoundTrip(other);

    const R copy = sample;
    EXPECT_TRUE(copy == sample);
    EXPECT_FALSE(sample == other) << "the two samples must differ: " << record_detail::describe(sample);
    if constexpr (requires { qHash(sample); }) {
        EXPECT_EQ(qHash(copy), qHash(sample)) << "equal records hash apart";
    }

    if constexpr (requires { sample.toString(); }) {
        const QString text = sample.toString();
        EXPECT_TRUE(text.startsWith(QLatin1String(expected.className) + QLatin1Char('(')))
            << "text form does not start with the class: " << text.toStdString();
        for (const QString& field : expected.fields) {
            EXPECT_TRUE(text.contains(field)) << "text form misses " << field.toStdString() << ": "
                                              << text.toStdString();
        }
        for (const QString& secret : expected.hidden) {
            EXPECT_FALSE(text.contains(secret)) << "text form shows a hidden value: " << text.toStdString();
        }
    } else {
        ADD_FAILURE() << expected.className << " has no text form";
    }
}

}  // namespace nuvra::test
