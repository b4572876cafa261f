# Pinyin keys of names (with the generated GBK table and surname readings) and
# the mobile number location look-up.
target_sources(kt_store PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Pinyin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Pinyin.h
  ${CMAKE_CURRENT_LIST_DIR}/PinyinTable.h
  ${CMAKE_CURRENT_LIST_DIR}/generated/PinyinTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SurnameTable.h
  ${CMAKE_CURRENT_LIST_DIR}/generated/SurnameTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MobileDBModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MobileDBModel.h)
