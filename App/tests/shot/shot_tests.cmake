# End-to-end cases of the screenshot mode: the real program, started off screen with a seeded
# catalogue in private folders, against real servers on loopback; each case checks the files it writes.
function(corvane_shot_test name)
  corvane_test(NAME ${name} SOURCES ${ARGN} LIBS corvane_core corvane_platform Qt6::Core Qt6::Gui
               LABELS peers TIMEOUT 600)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE CORVANE_BINARY="$<TARGET_FILE:corvane>")
    add_dependencies(${name} corvane)
  endif()
endfunction()

# Against Xvnc.
corvane_shot_test(corvane_shot_tests ${CMAKE_CURRENT_LIST_DIR}/ShotTests.cpp
                  ${PROJECT_SOURCE_DIR}/Desktop/VNC/tests/support/XvncPeer.cpp)
# Over RDP, through the loopback CredSSP front to xrdp (the launcher holds the machine-wide xrdp lock
# for the binary's life).
corvane_shot_test(corvane_rdp_shot_tests ${CMAKE_CURRENT_LIST_DIR}/RDPShotTests.cpp)
if(TARGET corvane_rdp_shot_tests)
  target_link_libraries(corvane_rdp_shot_tests PRIVATE corvane_rdp_credssp_front)
endif()
