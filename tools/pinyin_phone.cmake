# Generators of the pinyin table and the mobile number location database.
#
# Both run with the system's Python 3: the phone database needs Debian's
# python3-phonenumbers, which a Python of a user's own environment lacks.
if(NOT KT_PYTHON3)
  set(_kt_python_candidates /usr/bin/python3)
  find_program(_kt_python_on_path NAMES python3)
  if(_kt_python_on_path)
    list(APPEND _kt_python_candidates ${_kt_python_on_path})
  endif()
  foreach(_kt_python IN LISTS _kt_python_candidates)
    execute_process(COMMAND ${_kt_python} -c "import phonenumbers.geodata, phonenumbers.carrierdata"
                    RESULT_VARIABLE _kt_python_rc OUTPUT_QUIET ERROR_QUIET)
    if(_kt_python_rc EQUAL 0)
      set(KT_PYTHON3 ${_kt_python} CACHE FILEPATH "Python 3 with the phonenumbers module (data generators)")
      break()
    endif()
  endforeach()
  if(NOT KT_PYTHON3)
    message(FATAL_ERROR "No Python 3 with the module 'phonenumbers' found: run scripts/install-deps.sh "
                        "(Debian package python3-phonenumbers) or set KT_PYTHON3.")
  endif()
endif()

# The pinyin table and the surname readings are committed sources
# (src/store/generated/PinyinTable.cpp, SurnameTable.cpp); this target rewrites
# both after a change of a generator:
#   cmake --build <build> --target pinyin_table
add_custom_target(pinyin_table
  COMMAND ${KT_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/gen_pinyin_table.py
          ${PROJECT_SOURCE_DIR}/src/store/generated/PinyinTable.cpp
  COMMAND ${KT_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/gen_surname_table.py
          ${PROJECT_SOURCE_DIR}/src/store/generated/SurnameTable.cpp
  COMMENT "Regenerating the committed pinyin table and surname readings from the Unihan and CLDR data"
  VERBATIM)

# The phone database is built into the program folder, never committed.
execute_process(COMMAND ${KT_PYTHON3} -c "import os, phonenumbers; print(os.path.dirname(phonenumbers.__file__))"
                OUTPUT_VARIABLE _kt_phonenumbers_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
set(KT_PHONE_DB ${KT_DIST_DIR}/plugin/ktMobile_zh_CN.db)
add_custom_command(
  OUTPUT ${KT_PHONE_DB}
  COMMAND ${KT_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/gen_phone_db.py ${KT_PHONE_DB}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen_phone_db.py
          ${_kt_phonenumbers_dir}/geodata/__init__.py ${_kt_phonenumbers_dir}/carrierdata/__init__.py
  COMMENT "Generating the mobile number location database plugin/ktMobile_zh_CN.db"
  VERBATIM)
add_custom_target(phone_db ALL DEPENDS ${KT_PHONE_DB})
