# Precompiled headers. Most of the time a file of ours takes to compile goes
# into the standard library, Qt and GoogleTest headers it includes; those are
# compiled once per build folder for each kind of target, and every target of
# that kind reuses the result (REUSE_FROM). The kinds:
#   core        standard library and Qt Core (core libraries, tools)
#   widgets     core, Qt Gui and Qt Widgets (window libraries and programs)
#   test        core and GoogleTest (tests without windows)
#   guitest     widgets and GoogleTest (window tests)
# nimbra-server and its tests (no Qt) go without: the headers they share are
# few, and GCC 12 then reports a false -Warray-bounds in std::string's
# inlined code, which it keeps quiet about without the precompiled header.
# kt_precompile_all_targets() (called once every folder is added) gives each
# target of ours the kind its linked libraries call for, so a new target
# needs nothing. A target with the property KT_NO_PCH set to ON is left out.
#
# The precompiled header only puts includes in front of a file: each file
# still includes what it uses. -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds
# without them, which shows a missing include. GCC refuses a precompiled
# header made with other macros (-Winvalid-pch, an error with KT_WERROR), so
# a kind whose flags drift apart from its targets' shows up at once.
#
# With ccache the compiler runs with -fpch-preprocess and ccache with the
# sloppiness precompiled headers need (both set in the top CMakeLists.txt
# for this build only, not in the user's ccache configuration).

# The libFuzzer build (clang, instrumentation that differs per target) goes
# without.
if(KT_FUZZ)
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()

# Only headers that most files of a kind include: a precompiled header saves
# their parsing, but the template instantiations their inline code needs are
# still made in every file that takes it, so a rarely used header costs more
# than it saves.
set(KT_PCH_STD
  <algorithm> <cstdint> <cstdio> <cstring> <functional> <map> <memory> <string> <unordered_map> <utility>
  <vector>)
set(KT_PCH_QT_CORE
  <QByteArray> <QCoreApplication> <QDate> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QObject>
  <QRegularExpression> <QSet> <QString> <QStringList> <QVariant>)
set(KT_PCH_QT_WIDGETS
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QHBoxLayout> <QHeaderView> <QLabel>
  <QLineEdit> <QMenu> <QPushButton> <QTableWidget> <QTreeWidget> <QVBoxLayout> <QWidget>)
# <QTest> stays out: see the window tests' holder below.
set(KT_PCH_GTEST <gtest/gtest.h>)

# What each kind's holder links: the same compile flags as the targets that
# reuse its header.
function(_kt_pch_holder kind)
  set(holder kt_pch_${kind})
  if(TARGET ${holder})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/kt_pch/${kind}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Holder of the precompiled header of the ${kind} targets.\n")
  endif()
  add_library(${holder} OBJECT ${source})
  set_target_properties(${holder} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  set(headers ${KT_PCH_STD})
  if(kind STREQUAL "core")
    list(APPEND headers ${KT_PCH_QT_CORE})
    target_link_libraries(${holder} PRIVATE kt_settings Qt6::Core)
  elseif(kind STREQUAL "widgets")
    list(APPEND headers ${KT_PCH_QT_CORE} ${KT_PCH_QT_WIDGETS})
    target_link_libraries(${holder} PRIVATE kt_settings Qt6::Core Qt6::Gui Qt6::Widgets)
  elseif(kind STREQUAL "test")
    list(APPEND headers ${KT_PCH_QT_CORE} ${KT_PCH_GTEST})
    target_link_libraries(${holder} PRIVATE kt_settings Qt6::Core GTest::gtest)
  elseif(kind STREQUAL "guitest")
    list(APPEND headers ${KT_PCH_QT_CORE} ${KT_PCH_QT_WIDGETS} ${KT_PCH_GTEST})
    # Without Qt6::Test: its QT_TESTCASE_BUILDDIR names each test's own
    # folder, and a header made with one value is refused by the others.
    target_link_libraries(${holder} PRIVATE kt_settings Qt6::Core Qt6::Gui Qt6::Widgets GTest::gtest)
  else()
    message(FATAL_ERROR "unknown precompiled header kind ${kind}")
  endif()
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${holder} PRIVATE ${headers})
endfunction()

# The libraries <target> links, directly or through our own libraries.
function(_kt_pch_link_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    set(libs)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(iface ${item} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND libs ${iface})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(NOT lib MATCHES "[$<>]")
        list(APPEND queue ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The kind of precompiled header <target> takes (empty: none).
function(_kt_pch_kind target out)
  _kt_pch_link_closure(${target} links)
  set(kind "")
  set(qt OFF)
  foreach(lib IN LISTS links)
    if(lib MATCHES "^Qt6?::")
      set(qt ON)
    endif()
  endforeach()
  set(gtest OFF)
  if("GTest::gtest" IN_LIST links OR "GTest::GTest" IN_LIST links)
    set(gtest ON)
  endif()
  if("Qt6::Widgets" IN_LIST links)
    set(kind widgets)
    if(gtest)
      set(kind guitest)
    endif()
  elseif(qt)
    set(kind core)
    if(gtest)
      set(kind test)
    endif()
  endif()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

function(_kt_pch_collect dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _kt_pch_collect(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(kt_precompile_all_targets)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  _kt_pch_collect(${PROJECT_SOURCE_DIR} targets)
  set(counts)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^kt_pch_")
      continue()
    endif()
    get_target_property(skip ${target} KT_NO_PCH)
    if(skip)
      continue()
    endif()
    _kt_pch_kind(${target} kind)
    if(kind)
      _kt_pch_holder(${kind})
      target_precompile_headers(${target} REUSE_FROM kt_pch_${kind})
      list(APPEND counts ${kind})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES counts)
  message(STATUS "Precompiled headers: ${counts}")
endfunction()
