# Services of the GTK backend (see services.hpp): dialogs, clipboard, shell,
# screens, theme, power and the application controller with the program's
# desktop entries.
# Only the framework's headers (the contract, results and errors) are used:
# the backend that calls these links the framework itself. WebKit is used
# only to clear the web context's data.
add_library(wexa_linux_services STATIC
  app_controller.cpp bus.cpp desktop_entry.cpp dialogs.cpp launcher.cpp system.cpp)
target_include_directories(wexa_linux_services PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(wexa_linux_services PUBLIC fmt::fmt PkgConfig::GTK3 PkgConfig::WEBKITGTK)

if(TERRAVO_BUILD_TESTS)
  # Drives GTK's dialogs as a user would: find the file chooser, choose a
  # path, accept or cancel; press message box buttons and keys.
  add_library(wexa_linux_dialog_driver STATIC testing/dialog_driver.cpp)
  target_include_directories(wexa_linux_dialog_driver PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(wexa_linux_dialog_driver PUBLIC PkgConfig::GTK3)

  add_executable(wexa_linux_services_tests
    services_rules_test.cpp
    dialogs_test.cpp
    system_test.cpp
    desktop_entry_test.cpp
    bus_test.cpp
    testing/private_bus.cpp
    testing/sandbox.cpp
  )
  target_link_libraries(wexa_linux_services_tests PRIVATE
    wexa_xvfb wexa_linux_services wexa_linux_dialog_driver GTest::gtest)
  gtest_discover_tests(wexa_linux_services_tests TEST_PREFIX "gtk_services." PROPERTIES TIMEOUT 60)
endif()
