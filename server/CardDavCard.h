#pragma once

#include "NimbraStore.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A contact as a vCard and back, through the contact manager's own vCard
// mapping (src/exchange). What the mapping turns into items, tags and the
// photo is stored as such; every other property of a card (structured
// address parts, the phone's X- properties, UID, REV, group labels ...)
// is kept verbatim with the contact ("kept" text) and given back on the
// next read. A property that produced items is given back as written as
// long as those items are unchanged; once they change (an edit from the
// contact manager), the mapping writes them afresh.
namespace nimbra {

struct TCardLimits {
    std::size_t MaxProperties = 1000;
    std::size_t MaxItems = 500;
    std::size_t MaxContentBytes = 64u << 10;
    std::size_t MaxTags = 100;
    std::size_t MaxTagChars = 100;
};

struct TCardRead {
    std::string Error; // empty: read
    std::vector<TNimbraItem> Items;
    std::vector<std::string> Tags;
    std::optional<std::string> PhotoBytes; // the PHOTO's decoded bytes
    // What GetCard needs beside the items; APhotoVersion: the contact's
    // photo version once the photo is stored (see KeptText).
    std::string KeptText(std::int64_t APhotoVersion) const;

    struct TLine {
        std::string Text; // the property as written, unfolded
        int Kind = 0;     // see CardDavCard.cpp
        std::vector<TNimbraItem> Items;
    };
    std::vector<TLine> Lines;
    std::string Name;
};

// The number of properties of a card text (lines that do not continue the
// one before), counted without decoding anything.
std::size_t CountCardProperties(const std::string& AText);

// Reads one vCard (2.1, 3.0 or 4.0).
TCardRead ReadCard(const std::string& AText, const TCardLimits& ALimits);

// The card of a contact: kept properties, items, tags and photo (APhotoPng
// when the contact has one). AVersion4: vCard 4.0, else 3.0.
std::string WriteCard(const TNimbraContact& AContact, const std::string& AKept, const std::string* APhotoPng,
                      bool AVersion4);

} // namespace nimbra
