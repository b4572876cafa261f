#pragma once

#include "ContactData.h"

#include <QString>
#include <QStringList>
#include <unordered_map>
#include <vector>

// Finding contacts that are probably the same person.
//
// Two contacts are linked when they share a phone number (compared after
// NormalisePhoneNumber) or an e-mail address (compared case-insensitively).
// Linked contacts form a group; a group whose members all bear the same
// name is the surest kind. A shared name alone never links two contacts:
// namesakes with nothing else in common are listed apart, as "same name
// only", and are never pre-selected for merging.

// Digits only (full-width ones too); a country prefix 86 written as "+86" or "0086" is dropped,
// and so is the leading 0 of a trunk prefix ("010 1234 5678" and
// "+86 10 1234 5678" are the same line). Numbers that keep fewer than five
// digits (extensions, short service numbers) answer empty: they never link.
QString NormalisePhoneNumber(const QString& APhone);
// Trimmed and case-folded; empty unless it holds an "@" with text on both sides.
QString NormaliseEmailAddress(const QString& AEmail);
// Trimmed, inner white space collapsed, case-folded.
QString NormaliseContactName(const QString& AName);

// What a contact is compared by.
struct TDuplicateKeys {
    int ContactID = 0;
    QString Name;       // normalised
    QStringList Phones; // normalised, without repeats
    QStringList Emails; // normalised, without repeats
};
// The keys of a contact from its items (FFieldTitle "Name", "Phone", "Email").
TDuplicateKeys DuplicateKeysOf(const TKtContact& AContact);
// The same from a name and the raw phone and e-mail texts (an import record).
TDuplicateKeys DuplicateKeysOf(const QString& AName, const QStringList& APhones, const QStringList& AEmails);

enum class TDuplicateReason {
    SameNameAndPhone, // same name, and a shared phone number
    SameNameAndEmail, // same name, and a shared e-mail address
    SameEmail,        // a shared e-mail address, different names
    SamePhone,        // a shared phone number, different names
    SameNameOnly      // namesakes with nothing else in common
};
enum class TDuplicateConfidence { High, Medium, Low };

// The reason's text in English, shown through the translator.
QString DuplicateReasonText(TDuplicateReason AReason);
TDuplicateConfidence ConfidenceOf(TDuplicateReason AReason);

struct TDuplicateGroup {
    std::vector<int> ContactIDs; // ascending
    TDuplicateReason Reason = TDuplicateReason::SameNameOnly;
    QString SharedValue; // the shared phone, e-mail or name, as normalised
    TDuplicateConfidence Confidence() const { return ConfidenceOf(Reason); }
    // Ticked for merging when the finder shows it.
    bool PreSelected() const { return Confidence() == TDuplicateConfidence::High; }
};

// The groups among AContacts: linked groups first, the surest first, then
// the namesakes; within a kind by their first contact's number.
std::vector<TDuplicateGroup> FindDuplicateGroups(const std::vector<TDuplicateKeys>& AContacts);
std::vector<TDuplicateGroup> FindDuplicateGroups(const TKtContactList& AContacts);

// The existing contacts a new record would duplicate, for imports: built
// once over the book, asked once per record.
class TDuplicateIndex {
public:
    explicit TDuplicateIndex(const std::vector<TDuplicateKeys>& AContacts);
    explicit TDuplicateIndex(const TKtContactList& AContacts);
    // The existing contacts that share a phone number or an e-mail address
    // with ARecord, the ones that also bear its name first; AReason gets the
    // reason for the first of them. Namesakes alone do not match.
    std::vector<int> Match(const TDuplicateKeys& ARecord, TDuplicateReason* AReason = nullptr) const;
    // Adds a contact (a record just imported), so later records match it too.
    void Add(const TDuplicateKeys& AContact);

private:
    std::unordered_map<QString, std::vector<int>> FByPhone;
    std::unordered_map<QString, std::vector<int>> FByEmail;
    std::unordered_map<int, QString> FNames;
};
