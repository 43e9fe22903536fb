# cmake -P script: the manual page of varnek-cli (OUTPUT, gzipped), made by
# help2man from `CLI --help` with each command's own --help as a section.
get_filename_component(work "${OUTPUT}" DIRECTORY)
execute_process(COMMAND "${CLI}" --help OUTPUT_VARIABLE top RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CLI} --help failed")
endif()

# The commands are the indented names after "Subcommands:".
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${top}")
string(REGEX MATCHALL "(^|\n)  [a-z][a-z-]*" names "${listing}")
set(include "[COMMANDS]\nEach command takes --help for the text below.\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND "${CLI}" ${name} --help OUTPUT_VARIABLE text)
  # Roff: a backslash is \e, a line may not start with a control character.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND include ".SS ${name}\n.nf\n${text}.fi\n")
endforeach()
file(WRITE "${work}/varnek-cli.h2m" "${include}")

set(page "${work}/varnek-cli.1")
execute_process(
  COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
          "--name=smooth surfaces from oriented point clouds (MPU)"
          "--include=${work}/varnek-cli.h2m" "--output=${page}" "${CLI}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed")
endif()
