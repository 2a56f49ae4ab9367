# The one-way dependencies between the application's folders, checked on the include lines.
#   cmake -DSOURCE_DIR=<repository> -P cmake/CheckLayers.cmake
# Fails (and names every offending line) when a library file includes a header of a folder above it.
# Test files (any tests/ folder) may include whatever their binary links.
#
#   folder        must not include
#   Platform/     Desktop/ Core/ Features/ UI/ App/
#   Desktop/      Core/ Features/ UI/ App/        (the surface contract and its engines)
#   Core/         Features/ UI/ App/
#   rdp-engine/   Platform/ Desktop/ Core/ Features/ UI/ App/ Native/ and Qt
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(app_above_platform "Desktop/|Core/|Features/|UI/|App/")
set(rules
  "Platform|\"(${app_above_platform})"
  "Desktop|\"(Core/|Features/|UI/|App/)"
  "Core|\"(Features/|UI/|App/)"
  "rdp-engine|\"(Platform/|${app_above_platform}|Native/)|<Q[A-Za-z]*>|<Qt[A-Za-z]*/")

set(violations "")
foreach(rule IN LISTS rules)
  string(FIND "${rule}" "|" bar)
  string(SUBSTRING "${rule}" 0 ${bar} folder)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${rule}" ${rest} -1 forbidden)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
    if(rel MATCHES "(^|/)tests/")
      continue()
    endif()
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*(${forbidden})")
        string(APPEND violations "  ${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "A folder includes a header of a folder built on it (see cmake/CheckLayers.cmake):\n${violations}")
endif()
