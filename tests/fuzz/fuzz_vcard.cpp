// Any bytes as a vCard file and as clipboard text: the parser either gives
// records or raises EVCardError; it never crashes or hangs.
#include "KorvantaCommon.h"
#include "VCardParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArray bytes(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    const QStringList lines = SplitTextLines(DecodeTextFileBytes(bytes));
    (void)CountVCardRecords(lines);
    try {
        (void)ParseVCard(lines); // clipboard form: the first record, BEGIN in any case
    } catch (const EVCardError&) {
    }
    for (const QStringList& record : SplitVCardFileRecords(lines)) {
        try {
            const TVCardRecord r = ParseVCard(record);
            for (const TVCardProperty& p : r.Properties)
                (void)VCardPropertyText(p, r.Version);
        } catch (const EVCardError&) {
        }
    }
    TContactDate date;
    (void)ReadVCardDate(QString::fromLatin1(bytes.left(64)), date);
    (void)DecodeQuotedPrintableText(QString::fromLatin1(bytes), QStringLiteral("GBK"));
    return 0;
}
