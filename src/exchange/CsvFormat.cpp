// The data-only part of our CSV dialect: cells, records, header rows and
// the header names of other address books' exports.
#include "CsvFieldMapping.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// Reads one record from AText at APos (moved past its line break). Cells
// that start with a quote mark run to the closing one, over commas and
// line breaks, with doubled quote marks for one; anything else is taken
// as it stands, so files of the unquoted dialect read as before.
QStringList ReadRecord(const QString& AText, qsizetype& APos, bool& AQuoted) {
    // For the text "a""b",c the first quote mark opens a quoted cell, the doubled one adds a
    // single mark, and the next one closes the cell; the comma stores a"b, and the end of the text
    // stores c.
    QStringList cells;
    QString cell;
    const qsizetype n = AText.size();
    const QChar* d = AText.constData();
    qsizetype i = APos;
    AQuoted = false;
    bool atCellStart = true;
    while (i < n) {
        const QChar c = d[i];
        // A quote mark counts only as the first character of a cell. In 5"x7" both marks are plain
        // text, and a blank before a quote mark makes the cell an unquoted one.
        if (atCellStart && c == QLatin1Char('"')) {
            AQuoted = true;
            ++i;
            // Commas and line breaks are copied like other characters here. If the closing mark is
            // missing, the cell takes the rest of the text, and the record ends with it.
            while (i < n) {
                if (d[i] == QLatin1Char('"')) {
                    // The doubled mark has to be tested before the closing one, or the cell would
                    // end at its first half.
                    if (i + 1 < n && d[i + 1] == QLatin1Char('"')) {
                        cell += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += d[i++];
            }
            // Later quote marks in this cell are now plain text: "a"b"c" reads as ab"c".
            atCellStart = false;
            continue; // text after the closing quote mark joins the cell
        }
        if (c == QLatin1Char(',')) {
            cells << cell;
            cell.clear();
            atCellStart = true;
            ++i;
            continue;
        }
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            ++i;
            // CR LF is taken as one break, otherwise the LF would be left over as a blank line of
            // its own.
            if (c == QLatin1Char('\r') && i < n && d[i] == QLatin1Char('\n'))
                ++i;
            break;
        }
        cell += c;
        atCellStart = false;
        ++i;
    }
    APos = i;
    // The last cell has no comma to store it. So a record has at least one cell, and "a," gives
    // "a" and an empty cell.
    cells << cell;
    return cells;
}

} // namespace

QStringList SplitCSVLine(const QString& ALine) {
    // ReadRecord would return one empty cell for an empty text, where callers are promised none.
    if (ALine.isEmpty())
        return QStringList();
    qsizetype pos = 0;
    bool quoted = false;
    // Reading stops at the first line break outside quote marks; anything after it is not
    // returned.
    return ReadRecord(ALine, pos, quoted);
}

std::vector<QStringList> ReadCSVRecords(const QString& AText) {
    std::vector<QStringList> records;
    qsizetype pos = 0;
    // ReadRecord moves pos on by at least one character whenever text is left, so the loop ends.
    while (pos < AText.size()) {
        bool quoted = false;
        QStringList cells = ReadRecord(AText, pos, quoted);
        // A line holding only "" was quoted and counts as a record with one empty cell, and so
        // does a line of bare commas, which has several cells.
        if (!quoted && cells.size() == 1 && cells.first().trimmed().isEmpty())
            continue; // a blank line is no record
        records.push_back(std::move(cells));
    }
    return records;
}

TCSVFieldMappingRows MakeCSVFieldMappingRows(const QStringList& AHeader) {
    TCSVFieldMappingRows rows;
    // The id is the column's position in the file, not the row's: "Name,,Phone" gives two rows
    // with ids 0 and 2. A header of blanks only is not empty and gets a row.
    for (int i = 0; i < AHeader.size(); ++i)
        if (!AHeader.at(i).isEmpty())
            rows.push_back({i, AHeader.at(i), 0});
    return rows;
}

QString NormalizeCSVSex(const QString& AValue) {
    // Only the English words are compared without regard to case. The value is not trimmed, so
    // blanks around a word leave it unchanged.
    const QString lower = AValue.toLower();
    if (AValue == QLatin1String("1") || AValue == QStringLiteral("女") || lower == QLatin1String("female") ||
        lower == QLatin1String("woman"))
        return QStringLiteral("Female");
    if (AValue == QLatin1String("2") || AValue == QStringLiteral("男") || lower == QLatin1String("male") ||
        lower == QLatin1String("man"))
        return QStringLiteral("Male");
    return AValue;
}

namespace {

// Header texts (lower case) of the contacts exports of the common address
// books (web mail, desktop mail), English and Chinese, and the field-type
// key each stands for.
QHash<QString, QString> MakeCommonHeaderTable() {
    QHash<QString, QString> t;
    // Keys are stored in lower case, and a lookup must lower its text the same way. The texts are
    // read as UTF-8 because many are Chinese. A header listed twice would keep the key added last.
    auto add = [&t](const char* AKey, std::initializer_list<const char*> AHeaders) {
        for (const char* h : AHeaders)
            t.insert(QString::fromUtf8(h).toLower(), QLatin1String(AKey));
    };
    add("Name", {"Full Name", "Display Name", "姓名", "显示名称", "顯示名稱"});
    // Middle names count as given names, so a file may well have two columns for this key.
    add("GivenName", {"Given Name", "First Name", "Additional Name", "Middle Name", "名", "名字", "中间名"});
    add("FamilyName", {"Family Name", "Last Name", "Surname", "姓", "姓氏"});
    add("NickName", {"Nickname", "Nick Name", "昵称"});
    add("Sex", {"Gender", "Sex", "性别"});
    add("Birthday", {"Birthday", "生日", "出生日期"});
    add("Anniversary", {"Anniversary", "纪念日"});
    add("Note", {"Notes", "Note", "附注", "备注", "附註", "備註"});
    add("Tags", {"Categories", "Group Membership", "Labels", "类别", "分组", "群组", "标签"});
    add("Company",
        {"Company", "Organization Name", "Organization 1 - Name", "公司", "单位", "公司名称", "單位"});
    add("Position", {"Job Title", "Organization Title", "Organization 1 - Title", "职务", "职位", "職務",
                     "職位", "職稱"});
    add("OtherCompany", {"Organization 2 - Name"});
    add("Website", {"Web Page", "Website", "Website 1 - Value", "网页", "网站", "个人网页"});
    add("CellPhone", {"Mobile Phone", "Mobile", "Cell Phone", "移动电话", "手机", "手机号码", "手機",
                      "行動電話", "手機號碼"});
    add("HomePhone", {"Home Phone", "Home Phone 2", "住宅电话", "住宅电话 2", "家庭电话", "住家電話",
                      "住宅電話", "家庭電話"});
    add("WorkPhone", {"Business Phone", "Business Phone 2", "Company Main Phone", "Work Phone", "商务电话",
                      "商务电话 2", "公司代表电话", "工作电话", "公司电话", "商務電話", "公司電話"});
    // Private and other fax numbers go here too, as this table has a single fax key.
    add("WorkFax", {"Business Fax", "Home Fax", "Other Fax", "商务传真", "住宅传真", "其他传真"});
    add("BP", {"Pager", "寻呼机"});
    add("OtherPhone", {"Primary Phone", "Other Phone", "Car Phone", "Callback", "Assistant's Phone",
                       "Radio Phone", "ISDN", "TTY/TDD Phone", "主要电话", "其他电话", "车载电话", "回拨电话",
                       "助理的电话", "Phone", "Telephone", "电话", "电话号码", "電話"});
    // General headers get the "Other" type, since they don't say whether the address is private or
    // for work. The numbered ones share the key too, as this type may be mapped more than once.
    add("OtherEmail",
        {"E-mail Address", "E-mail 2 Address", "E-mail 3 Address", "Email", "E-mail", "电子邮件地址",
         "电子邮件 2 地址", "电子邮件 3 地址", "电子邮件", "电子邮箱", "邮箱", "電子郵件", "電子郵件地址"});
    add("OtherAddress", {"Address", "地址", "通讯地址", "通訊地址"});
    add("HomeEmail", {"Home Email", "Home E-mail"});
    add("WorkEmail", {"Work Email", "Work E-mail", "Business Email"});
    add("QQ", {"QQ"});
    // Each part of an address maps to the type of the whole address: "Home City" and "住宅所在街道" both
    // give "HomeAddress". The parts listed here must match those in CSVAddressColumn; a header
    // known only here would be mapped to an address without being known as a part of one.
    for (const auto& [prefix, key, zh] :
         {std::tuple{"Home", "HomeAddress", "住宅"}, std::tuple{"Business", "WorkAddress", "商务"},
          std::tuple{"Other", "OtherAddress", "其他"}}) {
        for (const char* part : {" Street", " Street 2", " Street 3", " City", " State", " Postal Code",
                                 " Country/Region", " Country", " Address PO Box", " Address"})
            t.insert((QLatin1String(prefix) + QLatin1String(part)).toLower(), QLatin1String(key));
        for (const char* part :
             {"所在街道", "所在街道 2", "所在街道 3", "所在地的市/县", "所在地的省/市/自治区",
              "所在地的邮政编码", "所在国家/地区", "地址邮政信箱", "地址"})
            t.insert(QString::fromUtf8(zh) + QString::fromUtf8(part), QLatin1String(key));
    }
    return t;
}

// Numbered columns whose type stands in a label column beside them
// ("Phone 1 - Type" / "Phone 1 - Value"): the general type here, the
// label picks the exact one per row. The parts of a numbered address are
// joined into one address, typed by its label.
QString NumberedColumnFieldType(const QString& AHeader) {
    // The prefix test keeps this to numbered addresses, because CSVAddressColumn knows headers
    // such as "Home Street" too. "Address 1 - City" passes; "Address 1 - Type" has no group and
    // ends up without a type.
    if (AHeader.startsWith(QLatin1String("Address "), Qt::CaseInsensitive) &&
        !CSVAddressColumn(AHeader).Group.isEmpty())
        return QStringLiteral("OtherAddress");
    // Only the value columns match. "Phone 1 - Type" gives an empty text, so a label column is not
    // taken for a phone number.
    static const QRegularExpression numbered(QStringLiteral(R"(^(Phone|E-mail|IM|Event) \d+ - Value$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto m = numbered.match(AHeader);
    if (!m.hasMatch())
        return QString();
    // The pattern ignores case, so the captured word is lowered before it is compared.
    const QString kind = m.captured(1).toLower();
    if (kind == QLatin1String("phone"))
        return QStringLiteral("OtherPhone");
    if (kind == QLatin1String("e-mail"))
        return QStringLiteral("OtherEmail");
    if (kind == QLatin1String("im"))
        return QStringLiteral("OtherIM");
    return QStringLiteral("Anniversary"); // events: the one date type besides the birthday
}

} // namespace

QString CommonCSVHeaderFieldType(const QString& AHeader) {
    static const QHash<QString, QString> table = MakeCommonHeaderTable();
    // The fixed names are tried first, then the numbered patterns: " Mobile " is found in the
    // table as "CellPhone", while "Phone 2 - Value" is not there and becomes "OtherPhone".
    const QString header = AHeader.trimmed();
    const QString key = table.value(header.toLower());
    return key.isEmpty() ? NumberedColumnFieldType(header) : key;
}

int CSVLabelColumn(const QStringList& AHeader, int AColumn) {
    // The first group is the name shared with the label column, such as "Phone 1". All the parts
    // of "Address 1" therefore lead to the same label column.
    static const QRegularExpression numbered(
        QStringLiteral(R"(^(.+ \d+) - (?:Value|Formatted|Street|City|PO Box|Region|Postal Code|Country|)"
                       R"(Extended Address)$)"),
        QRegularExpression::CaseInsensitiveOption);
    if (AColumn < 0 || AColumn >= AHeader.size())
        return -1;
    const auto m = numbered.match(AHeader.at(AColumn).trimmed());
    if (!m.hasMatch())
        return -1;
    // The first suffix present wins, so a service column goes before a type column. For the header
    // Name, Phone 1 - Type, Phone 1 - Value and column 2, " - Service" is not found and " - Type"
    // gives 1. The label header must match exactly, case included.
    for (const char* suffix : {" - Service", " - Type", " - Label"}) {
        const int at = int(AHeader.indexOf(m.captured(1) + QLatin1String(suffix)));
        if (at >= 0)
            return at;
    }
    return -1;
}

TCSVAddressColumn CSVAddressColumn(const QString& AHeader) {
    using P = TAddressPart;
    const QString header = AHeader.trimmed();
    // Web mail: "Address 1 - Street", ...
    static const QRegularExpression numbered(QStringLiteral(R"(^(Address \d+) - (.+)$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QHash<QString, P> numberedParts{
        {QStringLiteral("street"), P::Street},   {QStringLiteral("extended address"), P::Extended},
        {QStringLiteral("po box"), P::POBox},    {QStringLiteral("city"), P::City},
        {QStringLiteral("region"), P::Region},   {QStringLiteral("postal code"), P::PostalCode},
        {QStringLiteral("country"), P::Country}, {QStringLiteral("formatted"), P::Whole}};
    // The group keeps the header's own spelling, so "Address 1 - Street" and "Address 1 - City"
    // both belong to "Address 1".
    if (const auto m = numbered.match(header); m.hasMatch()) {
        const auto at = numberedParts.constFind(m.captured(2).toLower());
        if (at != numberedParts.constEnd())
            return {m.captured(1), *at};
        // A numbered column that is no part of the address, such as "Address 1 - Type", ends here
        // with an empty group.
        return {};
    }
    // Desktop mail: "Home Street", "Business City", "Other Country/Region",
    // and its Chinese headers "住宅所在街道", ...
    static const std::pair<const char*, P> englishParts[] = {{" Street", P::Street},
                                                             {" Street 2", P::Street},
                                                             {" Street 3", P::Street},
                                                             {" Address PO Box", P::POBox},
                                                             {" City", P::City},
                                                             {" State", P::Region},
                                                             {" Postal Code", P::PostalCode},
                                                             {" Country/Region", P::Country},
                                                             {" Country", P::Country},
                                                             {" Address", P::Whole}};
    static const std::pair<const char*, P> chineseParts[] = {{"所在街道", P::Street},
                                                             {"所在街道 2", P::Street},
                                                             {"所在街道 3", P::Street},
                                                             {"地址邮政信箱", P::POBox},
                                                             {"所在地的市/县", P::City},
                                                             {"所在地的省/市/自治区", P::Region},
                                                             {"所在地的邮政编码", P::PostalCode},
                                                             {"所在国家/地区", P::Country},
                                                             {"地址", P::Whole}};
    // Whole headers are compared, so " Street" cannot take "Home Street 2" by mistake and the
    // order of the suffixes does not matter. The group is returned in the spelling used here,
    // whatever the case in the file.
    for (const char* group : {"Home", "Business", "Other"})
        for (const auto& [suffix, part] : englishParts)
            if (header.compare(QLatin1String(group) + QLatin1String(suffix), Qt::CaseInsensitive) == 0)
                return {QLatin1String(group), part};
    for (const char* group : {"住宅", "商务", "其他"})
        for (const auto& [suffix, part] : chineseParts)
            if (header == QString::fromUtf8(group) + QString::fromUtf8(suffix))
                return {QString::fromUtf8(group), part};
    return {};
}

QString ComposeAddress(const std::vector<std::pair<TAddressPart, QString>>& AParts) {
    using P = TAddressPart;
    // Gathers the texts of one kind in the order of AParts, so the second street line follows the
    // first. A cell with several lines gives one text per line, trimmed and without blank ones.
    // Whole is not gathered below: a list with only that part gives an empty address.
    auto partsOf = [&](P APart) {
        QStringList texts;
        for (const auto& [part, text] : AParts)
            if (part == APart)
                for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]+"))))
                    if (!line.trimmed().isEmpty())
                        texts << line.trimmed();
        return texts;
    };
    // One Chinese character in any part decides the order for the whole address.
    bool chinese = false;
    for (const auto& [part, text] : AParts)
        for (const QChar c : text)
            chinese = chinese || (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF);
    const QStringList streets = partsOf(P::Street) + partsOf(P::Extended) + partsOf(P::POBox);
    const QString city = partsOf(P::City).join(QLatin1Char(' '));
    const QString region = partsOf(P::Region).join(QLatin1Char(' '));
    const QString postalCode = partsOf(P::PostalCode).join(QLatin1Char(' '));
    const QString country = partsOf(P::Country).join(QLatin1Char(' '));
    if (chinese) {
        QString address;
        QString last;
        // 中国, 北京市 as region and city, and the street 长安街1号 give 中国北京市长安街1号: the second 北京市 equals
        // the piece before it. Only neighbours are compared, and an empty piece does not change
        // last, so a repeat across a gap is dropped as well.
        for (const QString& piece : QStringList{country, region, city} + streets) {
            if (piece.isEmpty() || piece == last)
                continue; // 北京市 as region and city
            address += piece;
            last = piece;
        }
        if (!postalCode.isEmpty())
            address += (address.isEmpty() ? QString() : QStringLiteral(" ")) + postalCode;
        return address;
    }
    QStringList pieces = streets;
    // Region and postal code share one piece, and the trim removes the blank when either is
    // missing. "1 Main St", "Springfield", "IL", "62701" and "USA" give "1 Main St, Springfield,
    // IL 62701, USA".
    pieces << city << QString(region + QLatin1Char(' ') + postalCode).trimmed() << country;
    // Empty pieces must go before the join, or a missing city would leave two separators in a row.
    pieces.removeAll(QString());
    return pieces.join(QLatin1String(", "));
}
