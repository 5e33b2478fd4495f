# The translation template and the translations against the sources.
# Run by po/CMakeLists.txt (cmake -P) with MODE:
#   update              remake the template, merge it into every translation
#   check               fail, saying what differs, when the template is not
#                       what the sources give
#   check-translations  fail when a translation does not compile or lacks a
#                       text of the template
string(REPLACE "|" ";" OPTIONS "${OPTIONS}")
string(REPLACE "|" ";" LANGUAGES "${LANGUAGES}")
get_filename_component(PO_DIR "${TEMPLATE}" DIRECTORY)

# The template as the sources give it, in WORK/fresh.pot. Paths are
# relative to the source folder, so that it is the same in every checkout.
function(make_fresh_template out)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
  list(SORT sources)
  file(MAKE_DIRECTORY "${WORK}")
  execute_process(
    COMMAND "${XGETTEXT}" ${OPTIONS} --output=${out} ${sources}
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xgettext failed: ${err}")
  endif()
endfunction()

# A template's text without its creation date, which changes at every run.
function(read_without_date file out)
  file(READ "${file}" text)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(fresh "${WORK}/fresh.pot")
make_fresh_template("${fresh}")

if(MODE STREQUAL "update")
  set(changed ON)
  if(EXISTS "${TEMPLATE}")
    read_without_date("${TEMPLATE}" old)
    read_without_date("${fresh}" new)
    if(old STREQUAL new)
      set(changed OFF)
    endif()
  endif()
  if(changed)
    file(COPY_FILE "${fresh}" "${TEMPLATE}")
    message(STATUS "po/velmaris.pot: remade from the sources")
  endif()
  foreach(lang IN LISTS LANGUAGES)
    execute_process(
      COMMAND "${MSGMERGE}" --quiet --update --backup=none --add-location=file --sort-by-file
              "${PO_DIR}/${lang}.po" "${TEMPLATE}"
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "msgmerge failed for ${lang}.po")
    endif()
  endforeach()
  message(STATUS "Translations brought up to date: new texts are untranslated, changed ones fuzzy")
elseif(MODE STREQUAL "check")
  read_without_date("${TEMPLATE}" old)
  read_without_date("${fresh}" new)
  if(NOT old STREQUAL new)
    set(report "")
    # Texts in the sources that the template lacks, and the other way round.
    execute_process(COMMAND "${MSGCMP}" --use-untranslated "${TEMPLATE}" "${fresh}"
                    OUTPUT_VARIABLE out ERROR_VARIABLE missing)
    execute_process(COMMAND "${MSGCMP}" --use-untranslated "${fresh}" "${TEMPLATE}"
                    OUTPUT_VARIABLE out ERROR_VARIABLE gone)
    execute_process(COMMAND diff -u "${TEMPLATE}" "${fresh}" OUTPUT_VARIABLE difference)
    message(FATAL_ERROR
      "po/velmaris.pot is out of date with the sources.\n"
      "Texts in the sources that it lacks (\"used but not defined\"):\n${missing}\n"
      "Texts it holds that the sources no longer have (\"used but not defined\" in the sources' template):\n${gone}\n"
      "Every difference (the sources' template is ${fresh}):\n${difference}\n"
      "Remake it with: cmake --build <build dir> --target velmaris-pot (see po/README.md)")
  endif()
  message(STATUS "po/velmaris.pot matches the sources")
elseif(MODE STREQUAL "check-translations")
  set(failures "")
  foreach(lang IN LISTS LANGUAGES)
    execute_process(
      COMMAND "${MSGFMT}" --check --statistics --output-file=/dev/null "${PO_DIR}/${lang}.po"
      RESULT_VARIABLE rc ERROR_VARIABLE stats)
    string(STRIP "${stats}" stats)
    message(STATUS "${lang}: ${stats}")
    if(NOT rc EQUAL 0)
      string(APPEND failures "${lang}.po does not compile:\n${stats}\n")
    endif()
    execute_process(
      COMMAND "${MSGCMP}" --use-untranslated "${PO_DIR}/${lang}.po" "${TEMPLATE}"
      RESULT_VARIABLE rc ERROR_VARIABLE lacks)
    if(NOT rc EQUAL 0)
      string(APPEND failures "${lang}.po lacks texts of the template (run the velmaris-pot target):\n${lacks}\n")
    endif()
  endforeach()
  if(failures)
    message(FATAL_ERROR "${failures}")
  endif()
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
