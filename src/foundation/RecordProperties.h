#pragma once

#include "DateTime.h"

#include <QString>
#include <span>
#include <variant>

// Property tables: for each record the names under which its members are
// reached (the member name without the leading "F"). Query rows are copied
// into records by matching result column names to these names.
template <class T> using TMemberRef = std::variant<int T::*, QString T::*, TDateTime T::*, bool T::*>;

template <class T> struct TProperty {
    const char* Name;
    TMemberRef<T> Member;
};

// Specialised next to each record.
template <class T> std::span<const TProperty<T>> RecordProperties();
