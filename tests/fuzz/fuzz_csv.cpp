// Any bytes as a CSV file: decoding, line and cell splitting, the mapping
// rows of the header and the Sex words.
#include "CsvFieldMapping.h"
#include "KorvantaCommon.h"
#include "VCardParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArray bytes(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    const QStringList lines = SplitTextLines(DecodeTextFileBytes(bytes));
    if (lines.isEmpty())
        return 0;
    const QStringList header = SplitCSVLine(lines.first());
    const TCSVFieldMappingRows rows = MakeCSVFieldMappingRows(header);
    for (const TCSVFieldMappingRow& row : rows)
        if (row.CSVFieldID < 0 || row.CSVFieldID >= header.size() || row.CSVFieldName.isEmpty())
            __builtin_trap();
    for (qsizetype r = 1; r < lines.size(); ++r)
        for (const QString& cell : SplitCSVLine(lines.at(r)))
            for (const QString& piece : cell.split(QLatin1Char('|'), Qt::SkipEmptyParts))
                (void)NormalizeCSVSex(QString(piece).replace(QLatin1String("<br>"), QLatin1String("\r\n")));
    return 0;
}
