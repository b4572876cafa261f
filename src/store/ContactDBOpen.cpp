/*
 * Runs the integrity check on a second thread while the calling thread opens the model and lists
 * the contacts, then joins both and lets the check's verdict decide what the caller gets: the
 * model, the error or just the failed check.
 */
#include "ContactDBOpen.h"

#include <exception>
#include <future>

TOpenedContactDB OpenCheckedContactDB(const QString& ADBFile, int AUserID,
                                      const std::function<void(int AContactCount)>& AOnCount,
                                      int AFirstContacts) {
    std::future<TContactDBCheck> checking =
        std::async(std::launch::async, [ADBFile] { return CheckContactDB(ADBFile); });
    TOpenedContactDB opened;
    std::exception_ptr openError;
    try {
        opened.Model = std::make_unique<TContactDBModel>(ADBFile, AUserID);
        if (AOnCount)
            AOnCount(opened.Model->GetNameItemsCount());
        if (AFirstContacts > 0)
            opened.Model->ListFirstContacts(AFirstContacts, opened.Contacts, opened.Rest);
        else
            opened.Model->ListContacts(opened.Contacts);
    } catch (...) {
        // Held until the check is in: a damaged file can itself make the open fail, and then the
        // verdict counts, not this error.
        openError = std::current_exception();
    }
    opened.Check = checking.get();
    if (!opened.Check.Ok()) {
        opened.Contacts.clear();
        opened.Rest = {};
        opened.Model.reset();
    } else if (openError) {
        std::rethrow_exception(openError);
    }
    return opened;
}
