# The labels of the tests (tests/, fuzz/ and the install tests).
#
# CTest labels: every test carries the area of the system it tests and the
# kind of test it is, so that `ctest -L enet` or `ctest -L transcript` runs a
# part of the suite (see zdrv_test_labels).
#
# Areas: a label, then the folder patterns (globs) it takes in; the first
# line that matches a test's folder gives its area.
set(ZDRV_TEST_LABEL_AREAS
  "classifiers iw_class_* iw_emc iw_lpm iw_mfc iw_mfc_* iw_rule_strings"
  "bridging    bridge_ports bridging_aggs fdb_walk learning vlan_maps"
  "iw          iw_* hash"
  "enet        enet_* zelwire hspi"
  "packet      packet_* l2pi psu_tx ftd host_*"
  "queueing    fmu fmu_* policer qnodes tpt ta tgu wheels zmm"
  "system      system sys_command variant_hooks"
  "programs    bridgedemo bridgedemo_lite lumo install scripts"
  "zeltools    zeltools"
  "core        *")
# Kinds: a label, then the test-name patterns it takes in; a test on no line
# is a unit test. A test may take several: the programs of unit tests with a
# property test among them are on both lines.
#   system      the whole driver brought up on the simulated chip and driven
#               through its life cycle
#   transcript  a program's output compared with a recorded one
#   property    random sequences checked against a model, or fuzzing
#   fuzz        a fuzz target run for a few seconds from its seed corpus
#   race        runs the driver on several threads at once (the programs a
#               ThreadSanitizer build takes, tests/races)
#   long        plays the driver's whole life over and over, tens of seconds
#               (ctest -LE long leaves it out)
#   sweep       deletes every object of the full road first, on each of its
#               variants, and takes the rest apart (ctest -L sweep runs it alone)
set(ZDRV_TEST_LABEL_KINDS
  "system      test_sys_init test_sys_commit test_life_cycle test_life_cycle_memory test_bridgedemo test_bridgedemo_lite
              install_package install_pkg-config test_life_alloc_faults"
  "transcript  test_bridgedemo test_bridgedemo_lite lumoctl_sim_ping test_zeltools_mem scripts_readme_transcript"
  "property    test_hash_property test_heap_order test_iw_mfc_rule_walk fuzz_*
              test_hash_engine test_heap test_iw_lpm test_iw_mfc_sets test_lumo_elf test_aging"
  "fuzz        fuzz_*"
  "race        test_races test_life_cycle test_platform_locks test_status"
  "long        test_life_alloc_faults"
  "sweep       test_delete_sweep"
  "unit        test_hash_engine test_heap test_iw_lpm test_iw_mfc_sets test_lumo_elf test_aging
              test_zeltools_mem test_races test_platform_locks test_status")

# zdrv_label_match(VAR table word): the labels of the table's lines that have a
# pattern matching word; with FIRST, the first such label only.
function(zdrv_label_match var table word)
  cmake_parse_arguments(M "FIRST" "" "" ${ARGN})
  set(found)
  foreach(line ${table})
    string(REGEX REPLACE "[ \t\n]+" ";" words "${line}")
    list(POP_FRONT words label)
    foreach(pattern ${words})
      string(REPLACE "*" ".*" pattern "^${pattern}$")
      if(word MATCHES "${pattern}")
        list(APPEND found ${label})
        if(M_FIRST)
          set(${var} ${found} PARENT_SCOPE)
          return()
        endif()
        break()
      endif()
    endforeach()
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# zdrv_test_labels(test folder): labels a test of the given folder under
# tests/ (its area, then its kinds); a test from elsewhere names the folder
# whose area it tests.
function(zdrv_test_labels test folder)
  zdrv_label_match(area "${ZDRV_TEST_LABEL_AREAS}" ${folder} FIRST)
  zdrv_label_match(kinds "${ZDRV_TEST_LABEL_KINDS}" ${test})
  if(NOT kinds)
    set(kinds unit)
  endif()
  set_property(TEST ${test} APPEND PROPERTY LABELS ${area} ${kinds})
endfunction()

