# The cloud client: requests, sign-in, sync workers and the status poll.
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
target_sources(kt_cloud PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/NimbraHttp.cpp ${CMAKE_CURRENT_LIST_DIR}/NimbraHttp.h
  ${CMAKE_CURRENT_LIST_DIR}/NimbraJson.cpp ${CMAKE_CURRENT_LIST_DIR}/NimbraJson.h
  ${CMAKE_CURRENT_LIST_DIR}/NimbraWorker.cpp ${CMAKE_CURRENT_LIST_DIR}/NimbraWorker.h
  ${CMAKE_CURRENT_LIST_DIR}/UserNimbraModel.cpp ${CMAKE_CURRENT_LIST_DIR}/UserNimbraModel.h
  ${CMAKE_CURRENT_LIST_DIR}/ContactNimbraModel.cpp ${CMAKE_CURRENT_LIST_DIR}/ContactNimbraModel.h
  ${CMAKE_CURRENT_LIST_DIR}/SyncContactsDownThread.cpp ${CMAKE_CURRENT_LIST_DIR}/SyncContactsDownThread.h
  ${CMAKE_CURRENT_LIST_DIR}/NimbraMessageModel.cpp ${CMAKE_CURRENT_LIST_DIR}/NimbraMessageModel.h)
find_package(Threads REQUIRED)
target_link_libraries(kt_cloud PUBLIC CURL::libcurl nlohmann_json::nlohmann_json Threads::Threads)
