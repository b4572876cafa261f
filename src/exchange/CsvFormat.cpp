// The data-only part of our CSV dialect.
#include "CsvFieldMapping.h"

QStringList SplitCSVLine(const QString& ALine) {
    if (ALine.isEmpty())
        return QStringList();
    return ALine.split(QLatin1Char(','));
}

TCSVFieldMappingRows MakeCSVFieldMappingRows(const QStringList& AHeader) {
    TCSVFieldMappingRows rows;
    for (int i = 0; i < AHeader.size(); ++i)
        if (!AHeader.at(i).isEmpty())
            rows.push_back({i, AHeader.at(i), 0});
    return rows;
}

QString NormalizeCSVSex(const QString& AValue) {
    const QString lower = AValue.toLower();
    if (AValue == QLatin1String("1") || AValue == QStringLiteral("女") || lower == QLatin1String("female") ||
        lower == QLatin1String("woman"))
        return QStringLiteral("Female");
    if (AValue == QLatin1String("2") || AValue == QStringLiteral("男") || lower == QLatin1String("male") ||
        lower == QLatin1String("man"))
        return QStringLiteral("Male");
    return AValue;
}
