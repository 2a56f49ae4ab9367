# End-to-end cases of the screenshot mode: the real program, started off screen with a seeded
# catalogue in private folders, against Xvnc on loopback; each case checks the files it writes.
corvane_test(NAME corvane_shot_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShotTests.cpp
          ${PROJECT_SOURCE_DIR}/Desktop/VNC/tests/support/XvncPeer.cpp
  LIBS corvane_core corvane_platform Qt6::Core Qt6::Gui
  LABELS peers
  TIMEOUT 600)
if(TARGET corvane_shot_tests)
  target_compile_definitions(corvane_shot_tests PRIVATE CORVANE_BINARY="$<TARGET_FILE:corvane>")
  add_dependencies(corvane_shot_tests corvane)
endif()
