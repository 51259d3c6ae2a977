# Runs the folder rule (folder_rule.cmake) on small admin/ trees, one per case, each with a single file
# that includes across the rule or within it, and checks that the rule names exactly the crossing ones.
# Run with -DRULE=<folder_rule.cmake> -DWORK_DIR=<an empty folder of the build>.
cmake_minimum_required(VERSION 3.25)

# The headers every case tree holds, so that each include finds its file.
set(headers app/a.h session/s.h grid/g.h grid/cdr_grid_snapshot.h export/e.h export/sub/e2.h)

# case name | file below admin/ | its include line | the crossing the rule must name ("" for none)
set(cases
  "full path within the rule|export/ok.cpp|#include \"admin/app/a.h\"|"
  "relative within the folder|export/sub/ok.cpp|#include \"../e.h\"|"
  "allowed snapshot, relative|export/ok.cpp|#include \"../grid/cdr_grid_snapshot.h\"|"
  "system header|grid/ok.cpp|#include <vector>|"
  "full path across|export/x.cpp|#include \"admin/grid/g.h\"|admin/export/x.cpp includes admin/grid/g.h"
  "relative across|export/x.cpp|#include \"../grid/g.h\"|admin/export/x.cpp includes admin/grid/g.h"
  "angled across|export/x.cpp|#include <admin/grid/g.h>|admin/export/x.cpp includes admin/grid/g.h"
  "spaced directive across|export/x.h|  #  include \"admin/grid/g.h\"|admin/export/x.h includes admin/grid/g.h"
  "deeper file across|export/sub/deep/x.cpp|#include \"admin/grid/g.h\"|admin/export/sub/deep/x.cpp includes admin/grid/g.h"
  "deeper file, relative across|grid/sub/x.cpp|#include \"../../export/sub/e2.h\"|admin/grid/sub/x.cpp includes admin/export/sub/e2.h"
  "app relative to session|app/x.cpp|#include \"../session/s.h\"|admin/app/x.cpp includes admin/session/s.h"
  "program entry|session/x.cpp|#include \"../program_entry.h\"|admin/session/x.cpp includes admin/program_entry.h"
)

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 line)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 3)
    list(GET fields 3 expected)
  endif()

  math(EXPR index "${index} + 1")
  set(admin "${WORK_DIR}/case${index}/admin")
  file(REMOVE_RECURSE "${WORK_DIR}/case${index}")
  foreach(header IN LISTS headers)
    file(WRITE "${admin}/${header}" "#pragma once\n")
  endforeach()
  file(WRITE "${admin}/program_entry.h" "#pragma once\n")
  file(WRITE "${admin}/${file}" "${line}\n")

  execute_process(COMMAND "${CMAKE_COMMAND}" -DADMIN_DIR=${admin} -P "${RULE}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      list(APPEND failures "${name}: refused although within the rule:\n${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND failures "${name}: not caught (${expected})")
  else()
    string(FIND "${output}" "  ${expected}\n" at)
    if(at EQUAL -1)
      list(APPEND failures "${name}: the rule did not name \"${expected}\":\n${output}")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
