/*
 * Finds contacts that probably describe the same person. Names, phone numbers and e-mail addresses
 * are first reduced to comparable keys. FindDuplicateGroups() then links contacts that share a
 * phone or e-mail key, directly or through others, names the reason for each linked group, and
 * adds groups of namesakes that no link has joined. TDuplicateIndex uses the same keys to look up
 * a single record among contacts added earlier. Sorting and merging treat a smaller
 * TDuplicateReason as the surer one, so the order of its enumerators matters.
 */
#include "ContactDuplicates.h"

#include <algorithm>
#include <numeric>

namespace {

// Counted after prefixes and leading zeros are gone. A shorter number, such as the extension 8001,
// gives no key and links nobody.
constexpr int kMinPhoneDigits = 5;

// Drops the empty strings that the normalisers return for unusable values, and keeps each key once
// per contact. SharedKey() depends on that: a key repeated within one contact would look shared.
void AppendUnique(QStringList& AList, const QString& AValue) {
    if (!AValue.isEmpty() && !AList.contains(AValue))
        AList.append(AValue);
}

// Union-find over positions in the contact list.
class TDisjointSets {
public:
    explicit TDisjointSets(size_t ACount) : FParent(ACount) { std::iota(FParent.begin(), FParent.end(), 0); }
    size_t Find(size_t A) {
        while (FParent[A] != A) {
            // Points the entry at its grandparent on the way up, which shortens the path for later
            // searches.
            FParent[A] = FParent[FParent[A]];
            A = FParent[A];
        }
        return A;
    }
    void Join(size_t A, size_t B) {
        A = Find(A);
        B = Find(B);
        // The smaller root wins, so a set's root is its lowest position. Join(4, 2) and then
        // Join(4, 7) leave 2 as the root of 2, 4 and 7.
        if (A != B)
            FParent[std::max(A, B)] = std::min(A, B);
    }

private:
    std::vector<size_t> FParent;
};

// Joins the sets of every two contacts that share a key.
void LinkByKeys(const std::vector<TDuplicateKeys>& AContacts, QStringList TDuplicateKeys::*AKeys,
                TDisjointSets& ASets) {
    // Remembers the first contact seen with each key and joins later holders to it, so contacts
    // need not be compared pair by pair. The map belongs to one call, so phone keys never meet
    // e-mail keys.
    std::unordered_map<QString, size_t> first;
    first.reserve(AContacts.size());
    for (size_t i = 0; i < AContacts.size(); ++i)
        for (const QString& key : AContacts[i].*AKeys) {
            const auto [it, isNew] = first.try_emplace(key, i);
            if (!isNew)
                ASets.Join(it->second, i);
        }
}

// A value two members of a group share through AKeys; empty when none do.
QString SharedKey(const std::vector<const TDuplicateKeys*>& AMembers, QStringList TDuplicateKeys::*AKeys) {
    // Counts each key across the members and stops at the first that reaches two, in member order.
    // The value need not be common to the whole group.
    std::unordered_map<QString, int> seen;
    for (const TDuplicateKeys* member : AMembers)
        for (const QString& key : member->*AKeys)
            if (++seen[key] == 2)
                return key;
    return {};
}

// Why a linked group is one: the surest reason any two of its members give.
void NameLinkedGroup(const std::vector<const TDuplicateKeys*>& AMembers, TDuplicateGroup& AGroup) {
    // Every member must carry the same name, and it must not be empty. The group must have at
    // least one member, because front() is read.
    const bool sameName =
        !AMembers.front()->Name.isEmpty() &&
        std::all_of(AMembers.begin(), AMembers.end(), [&AMembers](const TDuplicateKeys* AKeys) {
            return AKeys->Name == AMembers.front()->Name;
        });
    const QString phone = SharedKey(AMembers, &TDuplicateKeys::Phones);
    const QString email = SharedKey(AMembers, &TDuplicateKeys::Emails);
    // A linked group exists only through shared keys, so when phone is empty, email is not. In a
    // chain where A and B share a phone, B and C an e-mail, and all have one name, the phone is
    // reported although C lacks it.
    if (sameName) {
        AGroup.Reason =
            phone.isEmpty() ? TDuplicateReason::SameNameAndEmail : TDuplicateReason::SameNameAndPhone;
        AGroup.SharedValue = phone.isEmpty() ? email : phone;
    } else if (!email.isEmpty()) {
        // With differing names, a shared e-mail is preferred to a shared phone.
        AGroup.Reason = TDuplicateReason::SameEmail;
        AGroup.SharedValue = email;
    } else {
        AGroup.Reason = TDuplicateReason::SamePhone;
        AGroup.SharedValue = phone;
    }
}

// Namesakes that no link put in one group.
void AddNamesakeGroups(const std::vector<TDuplicateKeys>& AContacts, TDisjointSets& ASets,
                       std::vector<TDuplicateGroup>& AGroups) {
    // Contacts without a name are left out; otherwise they would all count as namesakes of each
    // other.
    std::unordered_map<QString, std::vector<size_t>> byName;
    for (size_t i = 0; i < AContacts.size(); ++i)
        if (!AContacts[i].Name.isEmpty())
            byName[AContacts[i].Name].push_back(i);
    for (auto& [name, positions] : byName) {
        if (positions.size() < 2)
            continue;
        // One member of each linked group of this name is enough: the group
        // itself is listed already.
        std::vector<int> ids;
        std::vector<size_t> roots;
        for (size_t i : positions) {
            // Say three contacts are called "ann" and the first two share a phone. Their roots are
            // 0, 0 and 2, so the IDs of the first and third are listed. Had all three been linked,
            // one ID would remain and the group would be dropped below.
            const size_t root = ASets.Find(i);
            if (std::find(roots.begin(), roots.end(), root) != roots.end())
                continue;
            roots.push_back(root);
            ids.push_back(AContacts[i].ContactID);
        }
        if (ids.size() < 2)
            continue;
        std::sort(ids.begin(), ids.end());
        AGroups.push_back({std::move(ids), TDuplicateReason::SameNameOnly, name});
    }
}

} // namespace

// Reduces the spellings of one number to the same digits. Spaces, brackets, dashes and letters are
// dropped, and a "+" counts only before the first digit, so "(+86)" is still recognised as a
// country code.
QString NormalisePhoneNumber(const QString& APhone) {
    QString digits;
    digits.reserve(APhone.size());
    bool plus = false;
    for (const QChar c : APhone) {
        // Digits typed with a Chinese input method come full-width.
        const char16_t u =
            c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E ? c.unicode() - 0xFEE0 : c.unicode();
        if (u >= u'0' && u <= u'9')
            digits.append(QChar(u));
        else if (u == u'+' && digits.isEmpty())
            plus = true;
    }
    // At most one prefix is removed. "+86 138 0000 0000", "0086 138 0000 0000" and "8613800000000"
    // all give 13800000000. Without "+" or "00", a leading 86 is cut only from 13 digits starting
    // with 861, since it could belong to the number itself.
    if (plus && digits.startsWith(u"86"))
        digits.remove(0, 2);
    else if (digits.startsWith(u"0086"))
        digits.remove(0, 4);
    else if (!plus && digits.size() == 13 && digits.startsWith(u"861"))
        digits.remove(0, 2); // a mobile number written with the country code but no "+"
    // Leading zeros go after the country code, so "010 1234 5678" and "+86 10 1234 5678" both end
    // as 1012345678. This also makes "0044..." equal to "+44...". A number of zeros only becomes
    // empty and gives no key.
    int zeros = 0;
    while (zeros < digits.size() && digits[zeros] == u'0')
        ++zeros;
    digits.remove(0, zeros);
    return digits.size() < kMinPhoneDigits ? QString() : digits;
}

QString NormaliseEmailAddress(const QString& AEmail) {
    const QString email = AEmail.trimmed().toCaseFolded();
    // The value needs text on both sides of the first "@" and no space inside; "@b", "a@" and
    // plain "a" give an empty key. This is no full syntax check.
    const qsizetype at = email.indexOf(u'@');
    if (at <= 0 || at == email.size() - 1 || email.contains(u' '))
        return {};
    return email;
}

// Trims the ends, turns each inner run of white space into one space and ignores case, so "  Ann
// Lee" matches "ann lee". Word order still counts.
QString NormaliseContactName(const QString& AName) {
    return AName.simplified().toCaseFolded();
}

TDuplicateKeys DuplicateKeysOf(const QString& AName, const QStringList& APhones, const QStringList& AEmails) {
    TDuplicateKeys keys;
    keys.Name = NormaliseContactName(AName);
    for (const QString& phone : APhones)
        AppendUnique(keys.Phones, NormalisePhoneNumber(phone));
    for (const QString& email : AEmails)
        AppendUnique(keys.Emails, NormaliseEmailAddress(email));
    return keys;
}

TDuplicateKeys DuplicateKeysOf(const TKtContact& AContact) {
    QString name = AContact.FContactName;
    QStringList phones;
    QStringList emails;
    // A contact without loaded items is matched by its name alone. FContactName takes precedence;
    // a "Name" item is used only while the name is still empty.
    if (AContact.FContactObj)
        for (const auto& item : *AContact.FContactObj) {
            if (item->FFieldTitle == u"Phone")
                phones.append(item->FContent);
            else if (item->FFieldTitle == u"Email")
                emails.append(item->FContent);
            else if (item->FFieldTitle == u"Name" && name.isEmpty())
                name = item->FContent;
        }
    TDuplicateKeys keys = DuplicateKeysOf(name, phones, emails);
    // Set here because the overload above knows only the texts, not the contact they came from.
    keys.ContactID = AContact.FContactID;
    return keys;
}

QString DuplicateReasonText(TDuplicateReason AReason) {
    switch (AReason) {
    case TDuplicateReason::SameNameAndPhone:
        return QStringLiteral("Same name and phone number");
    case TDuplicateReason::SameNameAndEmail:
        return QStringLiteral("Same name and e-mail");
    case TDuplicateReason::SameEmail:
        return QStringLiteral("Same e-mail");
    case TDuplicateReason::SamePhone:
        return QStringLiteral("Same phone number");
    case TDuplicateReason::SameNameOnly:
        break;
    }
    // Also answers a value outside the enumeration, so each path returns a text.
    return QStringLiteral("Same name only");
}

TDuplicateConfidence ConfidenceOf(TDuplicateReason AReason) {
    switch (AReason) {
    case TDuplicateReason::SameNameAndPhone:
    case TDuplicateReason::SameNameAndEmail:
        return TDuplicateConfidence::High;
    case TDuplicateReason::SameEmail:
    case TDuplicateReason::SamePhone:
        return TDuplicateConfidence::Medium;
    case TDuplicateReason::SameNameOnly:
        break;
    }
    return TDuplicateConfidence::Low;
}

std::vector<TDuplicateGroup> FindDuplicateGroups(const std::vector<TDuplicateKeys>& AContacts) {
    TDisjointSets sets(AContacts.size());
    // Both passes work on the same sets, so links chain: if A and B share a phone and B and C an
    // e-mail, all three form one group.
    LinkByKeys(AContacts, &TDuplicateKeys::Phones, sets);
    LinkByKeys(AContacts, &TDuplicateKeys::Emails, sets);
    // Counts are kept at the root's position: a contact with no link has 1 there, and a member
    // that is not a root has 0.
    std::vector<int> sizes(AContacts.size());
    for (size_t i = 0; i < AContacts.size(); ++i)
        ++sizes[sets.Find(i)];
    // Holds pointers into AContacts, which must stay unchanged until the groups are named.
    std::unordered_map<size_t, std::vector<const TDuplicateKeys*>> members;
    for (size_t i = 0; i < AContacts.size(); ++i)
        if (const size_t root = sets.Find(i); sizes[root] > 1)
            members[root].push_back(&AContacts[i]);
    std::vector<TDuplicateGroup> groups;
    for (auto& [root, list] : members) {
        TDuplicateGroup group;
        for (const TDuplicateKeys* keys : list)
            group.ContactIDs.push_back(keys->ContactID);
        std::sort(group.ContactIDs.begin(), group.ContactIDs.end());
        NameLinkedGroup(list, group);
        groups.push_back(std::move(group));
    }
    // Runs after both link passes, because it leaves out namesakes that already share a root.
    AddNamesakeGroups(AContacts, sets, groups);
    // The hash maps yield groups in no fixed order. A contact is in at most one linked and one
    // namesake group, so with distinct IDs no two groups of the same reason start with the same
    // ID, and the result is repeatable.
    std::sort(groups.begin(), groups.end(), [](const TDuplicateGroup& A, const TDuplicateGroup& B) {
        if (A.Reason != B.Reason)
            return A.Reason < B.Reason;
        return A.ContactIDs.front() < B.ContactIDs.front();
    });
    return groups;
}

// Each entry is dereferenced, so the list must not contain a null contact.
std::vector<TDuplicateGroup> FindDuplicateGroups(const TKtContactList& AContacts) {
    std::vector<TDuplicateKeys> keys;
    keys.reserve(AContacts.size());
    for (const auto& contact : AContacts)
        keys.push_back(DuplicateKeysOf(*contact));
    return FindDuplicateGroups(keys);
}

TDuplicateIndex::TDuplicateIndex(const std::vector<TDuplicateKeys>& AContacts) {
    for (const TDuplicateKeys& keys : AContacts)
        Add(keys);
}

TDuplicateIndex::TDuplicateIndex(const TKtContactList& AContacts) {
    for (const auto& contact : AContacts)
        Add(DuplicateKeysOf(*contact));
}

// Adding an ID again replaces its name but keeps the earlier phone and e-mail keys, which still
// lead to it.
void TDuplicateIndex::Add(const TDuplicateKeys& AContact) {
    for (const QString& phone : AContact.Phones)
        FByPhone[phone].push_back(AContact.ContactID);
    for (const QString& email : AContact.Emails)
        FByEmail[email].push_back(AContact.ContactID);
    FNames[AContact.ContactID] = AContact.Name;
}

// Candidates come only from shared phones and e-mails; an equal name strengthens a match but never
// makes one. ARecord's own ID is not looked at, so a record already in the index finds itself.
std::vector<int> TDuplicateIndex::Match(const TDuplicateKeys& ARecord, TDuplicateReason* AReason) const {
    // Each found contact with the surest reason it gives.
    std::vector<std::pair<int, TDuplicateReason>> found;
    auto note = [&](int AID, bool APhone) {
        const auto name = FNames.find(AID);
        const bool sameName = !ARecord.Name.isEmpty() && name != FNames.end() && name->second == ARecord.Name;
        const TDuplicateReason reason =
            sameName ? (APhone ? TDuplicateReason::SameNameAndPhone : TDuplicateReason::SameNameAndEmail)
                     : (APhone ? TDuplicateReason::SamePhone : TDuplicateReason::SameEmail);
        // A contact can turn up several times, by two phones or by phone and e-mail. It is kept
        // once, with the smallest reason seen.
        const auto it = std::find_if(found.begin(), found.end(),
                                     [AID](const auto& AEntry) { return AEntry.first == AID; });
        if (it == found.end())
            found.emplace_back(AID, reason);
        else
            it->second = std::min(it->second, reason);
    };
    for (const QString& phone : ARecord.Phones)
        if (const auto it = FByPhone.find(phone); it != FByPhone.end())
            for (int id : it->second)
                note(id, true);
    for (const QString& email : ARecord.Emails)
        if (const auto it = FByEmail.find(email); it != FByEmail.end())
            for (int id : it->second)
                note(id, false);
    // Surest matches come first, and equal reasons are ordered by ID.
    std::stable_sort(found.begin(), found.end(), [](const auto& A, const auto& B) {
        return A.second != B.second ? A.second < B.second : A.first < B.first;
    });
    std::vector<int> ids;
    for (const auto& [id, reason] : found)
        ids.push_back(id);
    // Describes the first ID returned. With no match *AReason is left untouched, so the caller
    // must check for an empty result before reading it.
    if (AReason && !found.empty())
        *AReason = found.front().second;
    return ids;
}
