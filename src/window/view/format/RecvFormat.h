// How received bytes look in the received-data view.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Appends one piece per byte (hex: "%x ", text: the byte itself for 0x2F..0x7F, else ".")
// and a '\n' after each byte equal to newlineCode. The code is signed, so one of 0x80..0xFF
// matches no byte. Every piece is Latin-1, so the text is kept as bytes.
void formatReceived(QByteArray &out, const std::uint8_t *bytes, qsizetype count, bool hex,
                    std::int8_t newlineCode);
void formatReceived(QString &out, const std::uint8_t *bytes, qsizetype count, bool hex,
                    std::int8_t newlineCode);
