#pragma once

#include "ContactDBBackup.h"
#include "ContactDBModel.h"

#include <functional>
#include <memory>

// A user's contact database opened at sign-in, with its integrity check.
struct TOpenedContactDB {
    TContactDBCheck Check;
    // Null, and Contacts empty, when the check failed.
    std::unique_ptr<TContactDBModel> Model;
    TKtContactList Contacts;
    // The contacts not listed (with AFirstContacts): none when all were.
    TContactDBModel::TContactIDRange Rest;
};

// Opens ADBFile and lists its contacts while CheckContactDB reads the whole
// file on a connection of its own, so the check costs no time of its own.
// AOnCount, when given, gets the quick count of contacts before they are
// listed (on the calling thread). With AFirstContacts above 0 only that
// many are listed (those of the lowest ids) and Rest tells the others.
// What was read is dropped again when the check fails; an error of the
// open or the listing is raised only when the check passed.
TOpenedContactDB OpenCheckedContactDB(const QString& ADBFile, int AUserID,
                                      const std::function<void(int AContactCount)>& AOnCount = {},
                                      int AFirstContacts = 0);
