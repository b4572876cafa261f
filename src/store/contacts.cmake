# Contact repository and tags of the contact model.
target_sources(kt_store PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ContactStoreSQL.h
  ${CMAKE_CURRENT_LIST_DIR}/ContactRepository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContactTags.cpp)
