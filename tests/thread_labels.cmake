# Read by ctest after the discovered tests: the tests that start threads carry the `threads`
# label, which the thread sanitizer's stage runs (`ctest -L threads`). The tests' main fails a
# test that starts a thread in its own process without it, so this list cannot fall behind;
# tests that run a program which starts threads (capsule-play, the entry program, the
# visualiser: the device output's feeder and seek threads) are listed by hand.
set(thread_tests
  # In the test's own process.
  "Feeder\\."
  "Outputs\\."
  "PlayerThreads\\."
  "JumpToOrder\\.RequestsFromOtherThreadsWhileTheFeederRenders$"
  "OutOfMemory\\.PlayingSaysSoAndPlaysNothingRatherThanPart$"
  "OutOfMemory\\.AQueuedSongIsWholeOrNoneAndSeeksNeedNoRoomToKeep$"
  "PlayerStream\\.PlayersOnThreadsOfTheirOwnGiveWhatEachGivesAlone$"
  "CapsuleRender\\.WritesThroughLinksIntoFifosAndDevicesAndKeepsTheMode$"  # reads its FIFO
  "CppInterface\\.ModulesLoadFromAPathThroughLinksAndFifos$"  # writes its FIFO
  "PatternData\\.ReadFromTwoThreadsWhileAPlayerRenders$"
  # In the programs the test runs.
  "Playback\\."
  "PlaybackWithoutDevice\\."
  "CapsulePlay\\."
)
list(JOIN thread_tests "|" thread_tests)
foreach(list capsule_tests_TESTS capsule_allocation_tests_TESTS capsule_tool_tests_TESTS
             capsule_e2e_tests_TESTS capsule_windows_tests_TESTS)
  foreach(test IN LISTS ${list})
    # A parameterised test's name starts with its instantiation's ("RealDevice/").
    if(test MATCHES "^([A-Za-z0-9_]+/)?(${thread_tests})")
      set_tests_properties("${test}" PROPERTIES LABELS threads
                           ENVIRONMENT "CAPSULE_CHECK_THREAD_LABELS=1;CAPSULE_TEST_THREADS=1")
    else()
      set_tests_properties("${test}" PROPERTIES ENVIRONMENT "CAPSULE_CHECK_THREAD_LABELS=1")
    endif()
  endforeach()
endforeach()
