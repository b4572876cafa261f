/*
 * Turns the text of a vCard into contact fields and a contact back into a vCard, so that what the
 * contact model cannot hold survives the round trip. ReadCard checks the text against the limits,
 * fills name, items, tags and photo, and sorts each property line by what it gave. KeptText packs
 * those lines, with the name, tags and photo version of that moment, into JSON. WriteCard takes
 * that JSON with the current contact, gives back verbatim each line whose data is unchanged, and
 * writes the rest from the contact. The two href functions build and recognise the default
 * resource name of a contact.
 */
#include "CardDavCard.h"

#include "ContactDBModel.h"
#include "ExchangeCommon.h"
#include "NimbraText.h"
#include "VCardMapping.h"
#include "VCardParser.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nimbra {

namespace {

// What a property of a card stands for.
enum TLineKind : int {
    // These numbers go into the kept JSON as "k" and are read back by WriteCard, so changing or
    // reusing one would misread texts already stored.
    lkKept = 0,  // no item: given back verbatim
    lkItems = 1, // items: given back while they are unchanged
    lkName = 2,  // FN and N: while the name is unchanged
    lkTags = 3,  // CATEGORIES: while the tags are unchanged
    lkPhoto = 4, // PHOTO: while the photo is the one it gave
};

// The length is passed explicitly, so a zero byte inside the text does not cut it short and
// ReadCard can still find it in an item's content.
QString Q(const std::string& AText) {
    return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

std::string S(const QString& AText) {
    return AText.toStdString();
}

TNimbraItem Item(const TVCardItemText& AItem) {
    TNimbraItem item;
    item.FieldTitle = S(AItem.Title);
    item.FieldType = S(AItem.Type);
    item.Content = S(AItem.Content);
    return item;
}

bool SameItem(const TNimbraItem& A, const TNimbraItem& B) {
    // An exact, case-sensitive match of all three parts: changing only the type, say, is enough
    // for WriteCard to drop the old line and write the item anew.
    return A.FieldTitle == B.FieldTitle && A.FieldType == B.FieldType && A.Content == B.Content;
}

// The property as written: group, name and parameters, and its value.
QString RawProperty(const TVCardProperty& AProperty) {
    // The group must stay in front, as in "item1.TEL:123", because it ties the property to others
    // of the same group that are given back beside it.
    QString text = AProperty.Group.isEmpty() ? QString() : AProperty.Group + QLatin1Char('.');
    return text + AProperty.LeftPart + QLatin1Char(':') + AProperty.RawValue;
}

// The items one property maps to on its own.
std::vector<TVCardItemText> PropertyItems(const QString& AVersion, const QString& ARaw) {
    try {
        // The property is wrapped in a card of its own and sent through the same parser and
        // mapping as the whole card, so its items compare equal to those stored in the contact.
        // The name passed is empty because this small card has none.
        const TVCardRecord one =
            ParseVCard({QStringLiteral("BEGIN:VCARD"), QStringLiteral("VERSION:") + AVersion, ARaw,
                        QStringLiteral("END:VCARD")},
                       true);
        return VCardRecordItems(one, QString());
    } catch (const EVCardError&) {
        // No items makes ReadCard mark the line lkKept, so a property that cannot be read alone is
        // preserved, not lost.
        return {};
    }
}

} // namespace

std::size_t CountCardProperties(const std::string& AText) {
    std::size_t count = 0;
    bool lineStart = true;
    for (const char c : AText) {
        // A folded line continues with a space or tab and so is not counted again. The line feed
        // of a CR LF pair and blank lines are passed over too.
        if (lineStart && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            ++count;
        lineStart = c == '\n' || c == '\r';
    }
    return count;
}

TCardRead ReadCard(const std::string& AText, const TCardLimits& ALimits) {
    TCardRead out;
    if (!IsValidUtf8(AText)) {
        out.Error = "The card is not UTF-8 text.";
        return out;
    }
    // Counted on the raw text, before the costlier parsing. The 3 allows for BEGIN, VERSION and
    // END: with a limit of 100, 103 counted lines pass and 104 are refused.
    if (CountCardProperties(AText) > ALimits.MaxProperties + 3) {
        out.Error = "The card has more than " + std::to_string(ALimits.MaxProperties) + " properties.";
        return out;
    }
    const QStringList lines = SplitTextLines(Q(AText));
    TVCardRecord record;
    try {
        record = ParseVCard(lines, true);
    } catch (const EVCardError& e) {
        out.Error = std::string("The card cannot be read: ") + e.what();
        return out;
    }
    if (!record.Found) {
        out.Error = "The body holds no vCard.";
        return out;
    }
    // The version is put into every one-property card below, so a card that names none needs a
    // default here.
    const QString version = record.Version.isEmpty() ? QStringLiteral("3.0") : record.Version;
    const QString name = VCardRecordName(record);
    out.Name = S(name);
    for (const TVCardItemText& item : VCardRecordItems(record, name))
        out.Items.push_back(Item(item));
    for (const QString& tag : record.Categories) {
        // Tags are trimmed, and empty or repeated ones dropped, in order of first appearance:
        // "Work", " Work" and "Home" give Work and Home.
        const QString t = tag.trimmed();
        if (!t.isEmpty() && std::find(out.Tags.begin(), out.Tags.end(), S(t)) == out.Tags.end())
            out.Tags.push_back(S(t));
    }
    // Any other photo, such as a link, leaves PhotoBytes unset; its PHOTO line then becomes lkKept
    // below and is given back as it came.
    if (record.PhotoIsBase64 && !record.PhotoData.isEmpty()) {
        QByteArray encoded = record.PhotoData.join(QString()).toLatin1();
        encoded.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
        out.PhotoBytes =
            Base64Decode(std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
    }

    // The limits apply to the mapped result, so Name, Items and Tags may already be filled when a
    // card is refused. Callers must look at Error first.
    if (out.Items.size() > ALimits.MaxItems) {
        out.Error = "The card has more than " + std::to_string(ALimits.MaxItems) + " fields.";
        return out;
    }
    for (const TNimbraItem& item : out.Items)
        if (item.Content.size() > ALimits.MaxContentBytes || item.Content.find('\0') != std::string::npos) {
            out.Error =
                "A field of the card is longer than " + std::to_string(ALimits.MaxContentBytes) + " bytes.";
            return out;
        }
    if (out.Tags.size() > ALimits.MaxTags) {
        out.Error = "The card has more than " + std::to_string(ALimits.MaxTags) + " categories.";
        return out;
    }
    // Tags are measured in characters, while item contents above are measured in bytes.
    for (const std::string& tag : out.Tags)
        if (Utf8Length(tag) > ALimits.MaxTagChars || tag.find_first_of("[]") != std::string::npos) {
            out.Error = "The category \"" + tag + "\" is not valid.";
            return out;
        }

    for (const TVCardProperty& p : record.Properties) {
        // WriteCard writes these three itself, so keeping them would put them into the card twice.
        if (p.Name == QLatin1String("BEGIN") || p.Name == QLatin1String("END") ||
            p.Name == QLatin1String("VERSION"))
            continue;
        TCardRead::TLine line;
        const QString raw = RawProperty(p);
        line.Text = S(raw);
        if (p.Name == QLatin1String("FN") || p.Name == QLatin1String("N")) {
            line.Kind = lkName;
        } else if (p.Name == QLatin1String("CATEGORIES")) {
            line.Kind = lkTags;
        } else if (p.Name == QLatin1String("PHOTO")) {
            line.Kind = out.PhotoBytes ? lkPhoto : lkKept;
        } else {
            for (const TVCardItemText& item : PropertyItems(version, raw))
                line.Items.push_back(Item(item));
            line.Kind = line.Items.empty() ? lkKept : lkItems;
        }
        out.Lines.push_back(std::move(line));
    }
    return out;
}

std::string TCardRead::KeptText(std::int64_t APhotoVersion) const {
    // Short keys: "l" the lines, each with text "t", kind "k" and items "i"; "n" the name, "g" the
    // tags, "p" the photo version. WriteCard reads the same keys, so both must change together.
    nlohmann::json lines = nlohmann::json::array();
    for (const TLine& l : Lines) {
        nlohmann::json j = {{"t", l.Text}, {"k", l.Kind}};
        if (!l.Items.empty()) {
            nlohmann::json items = nlohmann::json::array();
            for (const TNimbraItem& i : l.Items)
                items.push_back({i.FieldTitle, i.FieldType, i.Content});
            j["i"] = std::move(items);
        }
        lines.push_back(std::move(j));
    }
    // APhotoVersion has to be the version the contact carries once this card's photo is stored,
    // since WriteCard compares it with the contact's PhotoVersion.
    return nlohmann::json{{"l", std::move(lines)}, {"n", Name}, {"g", Tags}, {"p", APhotoVersion}}.dump();
}

std::string WriteCard(const TNimbraContact& AContact, const std::string& AKept, const std::string* APhotoPng,
                      bool AVersion4) {
    QStringList out{QStringLiteral("BEGIN:VCARD"),
                    AVersion4 ? QStringLiteral("VERSION:4.0") : QStringLiteral("VERSION:3.0")};
    // One flag per contact item, set when a kept line already expresses it. Items still false
    // after the kept lines are written from the contact.
    std::vector<bool> covered(AContact.Items.size(), false);
    bool tagsCovered = AContact.Tags.empty();
    // Without PNG data there is nothing to write afresh, so the photo counts as covered from the
    // start; a kept PHOTO line can still be given back.
    bool photoCovered = !AContact.HasPhoto || !APhotoPng;
    bool haveName = false, haveUid = false;
    std::string name;
    for (const TNimbraItem& item : AContact.Items)
        if (item.FieldTitle == "Name" && name.empty())
            name = item.Content;

    // With exceptions turned off, unreadable JSON yields a discarded value that is not an object,
    // and the card is then written from the contact alone.
    const nlohmann::json kept =
        AKept.empty() ? nlohmann::json() : nlohmann::json::parse(AKept, nullptr, false);
    if (kept.is_object() && kept.contains("l") && kept["l"].is_array()) {
        const std::string keptName = kept.value("n", std::string());
        const std::vector<std::string> keptTags = kept.value("g", std::vector<std::string>());
        const std::int64_t keptPhoto = kept.value("p", std::int64_t(0));
        for (const nlohmann::json& l : kept["l"]) {
            const std::string text = l.value("t", std::string());
            bool give = false;
            switch (l.value("k", 0)) {
            case lkKept:
                give = true;
                break;
            case lkName:
                // Both FN and N pass this test separately. After a rename neither is given back,
                // and the Name item stays uncovered and is written below.
                give = !keptName.empty() && keptName == name;
                if (give)
                    for (std::size_t i = 0; i < AContact.Items.size(); ++i)
                        if (AContact.Items[i].FieldTitle == "Name" && AContact.Items[i].Content == name)
                            covered[i] = true;
                break;
            case lkTags:
                // The comparison includes the order, so the same tags in another order are written
                // as a new CATEGORIES line.
                give = keptTags == AContact.Tags;
                tagsCovered = tagsCovered || give;
                break;
            case lkPhoto:
                give = AContact.HasPhoto && keptPhoto == AContact.PhotoVersion;
                photoCovered = photoCovered || give;
                break;
            case lkItems: {
                // Matches are gathered first and marked only if every item of the line was found.
                // If a line gave two items and one was edited, the line is dropped and both stay
                // uncovered, so the second loop writes the edited and the unchanged one, each
                // once.
                std::vector<std::size_t> hits;
                give = l.contains("i") && l["i"].is_array();
                if (give)
                    for (const nlohmann::json& i : l["i"]) {
                        TNimbraItem want;
                        if (!i.is_array() || i.size() != 3)
                            continue;
                        want.FieldTitle = i[0].get<std::string>();
                        want.FieldType = i[1].get<std::string>();
                        want.Content = i[2].get<std::string>();
                        bool found = false;
                        for (std::size_t k = 0; k < AContact.Items.size(); ++k)
                            if (SameItem(AContact.Items[k], want)) {
                                hits.push_back(k);
                                found = true;
                            }
                        give = give && found;
                    }
                if (give)
                    for (const std::size_t k : hits)
                        covered[k] = true;
                break;
            }
            default:
                break;
            }
            // Whatever a dropped line carried is still uncovered and is written further down if
            // the contact still has it; a deleted item thus vanishes from the card.
            if (!give)
                continue;
            const QString line = Q(text);
            // Only the part before the first colon is examined, with or without parameters, so
            // that "FN;CHARSET=UTF-8:Ann" counts as a name and a longer property name starting
            // with FN does not.
            const QString upper = line.section(QLatin1Char(':'), 0, 0).toUpper();
            haveName = haveName || upper == QLatin1String("FN") || upper.startsWith(QLatin1String("FN;"));
            haveUid = haveUid || upper == QLatin1String("UID") || upper.startsWith(QLatin1String("UID;"));
            out << FoldVCardLine(line);
        }
    }
    for (std::size_t i = 0; i < AContact.Items.size(); ++i) {
        if (covered[i])
            continue;
        const TNimbraItem& item = AContact.Items[i];
        QString text;
        try {
            text = TContactDBModel::GetVCFItem(Q(item.FieldTitle), Q(item.FieldType), Q(item.Content));
        } catch (const EExchangeError&) {
            continue; // a date that does not read: no line for it
        }
        if (text.isEmpty())
            continue;
        haveName = haveName || item.FieldTitle == "Name";
        // One item may give several lines, and each has to be folded on its own.
        for (const QString& line : text.split(QLatin1String("\r\n")))
            out << FoldVCardLine(line);
    }
    // vCard 3.0 requires both FN and N, so a contact without a name gets empty ones.
    if (!haveName)
        out << QStringLiteral("FN:") << QStringLiteral("N:;;;;");
    if (!tagsCovered) {
        QStringList names;
        // Escaping comes before joining, so that the commas added by the join stay separators.
        for (const std::string& tag : AContact.Tags)
            names << EscapeVCardText(Q(tag));
        out << FoldVCardLine(QStringLiteral("CATEGORIES:") + names.join(QLatin1Char(',')));
    }
    if (!photoCovered) {
        const QString data = Q(Base64Encode(*APhotoPng));
        out << FoldVCardLine(AVersion4 ? QStringLiteral("PHOTO:data:image/png;base64,") + data
                                       : QStringLiteral("PHOTO;ENCODING=b;TYPE=PNG:") + data);
    }
    // Derived from the contact's ID, so repeated writes give the same UID, which clients use to
    // recognise a card.
    if (!haveUid)
        out << QStringLiteral("UID:nimbra-") + QString::number(AContact.ContactID);
    out << QStringLiteral("END:VCARD");
    std::string text;
    for (const QString& line : out) {
        text += S(line);
        text += "\r\n";
    }
    return text;
}

std::string DefaultCardHref(std::int64_t AContactID) {
    return "nimbra-" + std::to_string(AContactID) + ".vcf";
}

std::int64_t DefaultCardHrefID(const std::string& AHref) {
    static const std::string prefix = "nimbra-", suffix = ".vcf";
    // The size test demands at least one character between prefix and suffix, and comes first so
    // that the suffix position cannot underflow. "nimbra-42.vcf" has 13 characters, 7 and 4 of
    // them fixed, which leaves "42"; "nimbra-.vcf" gives 0.
    if (AHref.size() <= prefix.size() + suffix.size() || AHref.compare(0, prefix.size(), prefix) != 0 ||
        AHref.compare(AHref.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const auto id = ParseInt(AHref.substr(prefix.size(), AHref.size() - prefix.size() - suffix.size()));
    // 0 means the name is not a default one, so an ID of zero or below is treated the same way.
    return id && *id > 0 ? *id : 0;
}

} // namespace nimbra
