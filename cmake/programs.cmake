# quorin_install_program(TARGET SUMMARY): installs a program (component
# "programs", the quorin-tools package) and, with QUORIN_MAN_PAGES, its manual
# page, made by help2man from the program's --help at build time. SUMMARY is
# the page's one-line description. Every installed program is one call.
option(QUORIN_MAN_PAGES "Make the programs' manual pages from their --help (help2man)" OFF)
if(QUORIN_MAN_PAGES)
    find_program(QUORIN_HELP2MAN help2man REQUIRED)
    find_program(QUORIN_GZIP gzip REQUIRED)
endif()

function(quorin_install_program target summary)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    if(NOT QUORIN_MAN_PAGES)
        return()
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
    # gzip -n: no name or time stamp in the compressed page, so that the same
    # page always compresses to the same bytes.
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${QUORIN_HELP2MAN} --no-info --no-discard-stderr
            --version-string=${PROJECT_VERSION} --section=1 --name=${summary}
            --output=${page} $<TARGET_FILE:${target}>
        COMMAND ${QUORIN_GZIP} -9nf ${page}
        DEPENDS ${target}
        COMMENT "Manual page of ${target}" VERBATIM)
    add_custom_target(${target}-man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endfunction()
