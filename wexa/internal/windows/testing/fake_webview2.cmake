# A fake of the web view runtime for the Windows backend's tests: a
# WebView2Loader.dll placed next to the test programs, whose exported
# environment creation hands out fake COM objects, plus a control interface
# (fake_webview2.hpp) for tests. Test code only; it never ships.

if(TERRAVO_BUILD_TESTS)
  add_library(wexa_fake_webview2 SHARED
    testing/fake_webview2/browser.cpp
    testing/fake_webview2/core.cpp
    testing/fake_webview2/events.cpp
    testing/fake_webview2/autopilot.cpp
  )
  set_target_properties(wexa_fake_webview2 PROPERTIES
    OUTPUT_NAME WebView2Loader
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  target_include_directories(wexa_fake_webview2 PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(wexa_fake_webview2
    PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
    PRIVATE WEXA_FAKE_WEBVIEW2_BUILD)
  # Test code: it links the system libraries directly, and carries its own
  # C++ runtime so that it loads next to any test program.
  target_link_libraries(wexa_fake_webview2 PRIVATE ole32 shlwapi user32)
  target_link_options(wexa_fake_webview2 PRIVATE -static -static-libgcc -static-libstdc++)

  add_executable(wexa_windows_fake_tests testing/fake_webview2_test.cpp)
  target_link_libraries(wexa_windows_fake_tests PRIVATE wexa_windows wexa_fake_webview2 GTest::gtest_main)
  gtest_discover_tests(wexa_windows_fake_tests TEST_PREFIX "windows.fake." PROPERTIES TIMEOUT 120)

  # The framework end to end on this backend, with the fake as its web view.
  add_executable(wexa_windows_framework_tests testing/framework_test.cpp)
  target_link_libraries(wexa_windows_framework_tests PRIVATE
    wexa_windows_harness wexa_windows wexa_fake_webview2 GTest::gtest_main)
  gtest_discover_tests(wexa_windows_framework_tests TEST_PREFIX "windows.framework." PROPERTIES TIMEOUT 120)

  # The backend's web views (set-up, events, scheme requests, page
  # operations) on real windows, against the fake.
  add_executable(wexa_windows_webview_tests webview_test.cpp webview_events_test.cpp)
  target_link_libraries(wexa_windows_webview_tests PRIVATE wexa_windows wexa_fake_webview2 GTest::gtest_main)
  gtest_discover_tests(wexa_windows_webview_tests TEST_PREFIX "windows.webview." PROPERTIES TIMEOUT 120)
endif()
