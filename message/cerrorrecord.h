#pragma once

#include <QString>

#include <cstdint>
#include <exception>

// The failure of an operation of a message class, raised to its caller as an
// exception: a number, the operation that failed and a description.
class CErrorRecord : public std::exception
{
public:
    CErrorRecord(std::int32_t number, QString source, QString description)
        : mNumber(number), mSource(std::move(source)), mDescription(std::move(description))
    {
    }

    [[nodiscard]] std::int32_t Number() const noexcept { return mNumber; }
    [[nodiscard]] const QString &Source() const noexcept { return mSource; }
    [[nodiscard]] const QString &Description() const noexcept { return mDescription; }

    const char *what() const noexcept override { return "CErrorRecord"; }

private:
    std::int32_t mNumber;
    QString mSource;
    QString mDescription;
};

namespace MessageErrors {
// 0x80040265 read as a signed 32-bit number.
inline constexpr std::int32_t InvalidMessageFormat = -2147220891;
// Failures of the keyed collection.
inline constexpr std::int32_t DuplicateKey = 457;
inline constexpr std::int32_t NoSuchItem = 5;
} // namespace MessageErrors
