// Integer text over any string (the input as UTF-8): what parses reads the same back from
// its decimal and hexadecimal forms, and toInteger() agrees with parseInteger().
#include "FuzzCheck.h"
#include "IntegerText.h"
#include "PlatformError.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<std::int32_t> value = kdr740::parseInteger(text);

    bool thrown = false;
    try {
        const std::int32_t converted = kdr740::toInteger(text);
        FUZZ_CHECK(value && converted == *value);
    } catch (const kdr740::PlatformError &) {
        thrown = true;
    }
    FUZZ_CHECK(thrown == !value);

    if (value) {
        const auto bits = static_cast<std::uint32_t>(*value);
        FUZZ_CHECK(kdr740::parseInteger(QString::number(*value)) == value);
        FUZZ_CHECK(kdr740::parseInteger(QStringLiteral("0x%1").arg(bits, 0, 16)) == value);
        FUZZ_CHECK(kdr740::parseInteger(QStringLiteral(" $%1").arg(bits, 8, 16, QChar(u'0'))) ==
                   value);
    }
    return 0;
}
