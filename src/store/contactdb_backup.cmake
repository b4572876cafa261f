# Daily snapshots of the user's contact database and their restoration.
target_sources(kt_store PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ContactDBBackup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContactDBBackup.h)
