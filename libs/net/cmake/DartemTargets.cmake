# The helpers every Dartem target uses, for the whole project and for libs/net built on its own.

# Warnings go on each of our own targets, never globally, so third-party headers stay quiet.
function(dartem_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(DARTEM_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# A libFuzzer target named fuzz_<name>, with its committed seed corpus; scripts/fuzz runs every
# target listed in fuzzers.txt of the build tree.
file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "")
function(dartem_add_fuzzer name source corpus_dir)
    add_executable(fuzz_${name} ${source})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${ARGN})
    dartem_warnings(fuzz_${name})
    file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.txt "fuzz_${name} ${corpus_dir}\n")
endfunction()
