# The library's floors, enforced by the compiler.
#
#   platform <- capture <- transport <- codec <- session
#            <- parts (commands, proxies, streams, diagnostics) <- programs
#
# A folder declares the folders beneath it that it uses (quorin_folder ...
# USES) and the folders of its own floor it may use (PEERS: the parts use each
# other freely); what it may include is its own headers and those of
# everything it uses, directly or through another folder.
#
# Every target compiles against a view: a directory of the build tree holding
# symbolic links to exactly the headers the target may include, under their
# usual spelling ("codec/frame.h", "quorin/tracker.h"). The source root
# is on no include path, so an include that climbs a floor finds nothing and
# fails with "No such file or directory".
#
# A header named <folder>/<something>_state.h is a room: only its own folder
# (and the tests, benchmarks and fuzz targets) sees it, never another part.
#
# The exported headers (include/quorin/) belong to floors too: each folder
# names the ones it owns (EXPORTS); those named by none are the session's
# (EXPORTS *), so a new exported header starts at the session's floor.
#
# The views are made at configure time; the header lists are globbed with
# CONFIGURE_DEPENDS, so a header added to (or removed from) a folder re-runs
# the configuration at the next build and the views follow.

set_property(GLOBAL PROPERTY QUORIN_FOLDERS "")

# quorin_folder(<name> <dir> [USES <folder>...] [PEERS <folder>...]
#               [EXPORTS <header>... | *])
function(quorin_folder name dir)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "USES;PEERS;EXPORTS")
    set_property(GLOBAL APPEND PROPERTY QUORIN_FOLDERS ${name})
    set_property(GLOBAL PROPERTY QUORIN_FOLDER_DIR_${name} ${dir})
    set_property(GLOBAL PROPERTY QUORIN_FOLDER_USES_${name} "${arg_USES}")
    set_property(GLOBAL PROPERTY QUORIN_FOLDER_PEERS_${name} "${arg_PEERS}")
    set_property(GLOBAL PROPERTY QUORIN_FOLDER_EXPORTS_${name} "${arg_EXPORTS}")
endfunction()

# The folders <folder> sees: itself and everything it uses or may use,
# transitively.
function(_quorin_closure out folder)
    set(todo ${folder})
    set(seen "")
    while(todo)
        list(POP_FRONT todo f)
        if(f IN_LIST seen)
            continue()
        endif()
        get_property(known GLOBAL PROPERTY QUORIN_FOLDER_DIR_${f} SET)
        if(NOT known)
            message(FATAL_ERROR "layers: unknown folder '${f}'")
        endif()
        list(APPEND seen ${f})
        get_property(uses GLOBAL PROPERTY QUORIN_FOLDER_USES_${f})
        get_property(peers GLOBAL PROPERTY QUORIN_FOLDER_PEERS_${f})
        list(APPEND todo ${uses} ${peers})
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The folder that owns the exported header <name> (quorin/<name>).
function(_quorin_exported_owner out name)
    get_property(folders GLOBAL PROPERTY QUORIN_FOLDERS)
    set(rest "")
    foreach(f ${folders})
        get_property(exports GLOBAL PROPERTY QUORIN_FOLDER_EXPORTS_${f})
        if(name IN_LIST exports)
            set(${out} ${f} PARENT_SCOPE)
            return()
        endif()
        if("*" IN_LIST exports)
            set(rest ${f})
        endif()
    endforeach()
    set(${out} ${rest} PARENT_SCOPE)
endfunction()

# Makes <root> hold exactly the links given as "<spelling>><original>" items:
# missing ones are made, stale ones removed, correct ones left untouched.
function(_quorin_sync_links root)
    set(wanted "")
    foreach(item ${ARGN})
        string(FIND "${item}" ">" cut)
        string(SUBSTRING "${item}" 0 ${cut} spelling)
        math(EXPR from "${cut} + 1")
        string(SUBSTRING "${item}" ${from} -1 original)
        list(APPEND wanted ${spelling})
        set(link ${root}/${spelling})
        if(IS_SYMLINK ${link})
            file(READ_SYMLINK ${link} current)
            if(current STREQUAL original)
                continue()
            endif()
        endif()
        if(EXISTS ${link} OR IS_SYMLINK ${link})
            file(REMOVE ${link})
        endif()
        get_filename_component(parent ${link} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${original} ${link} SYMBOLIC)
    endforeach()
    file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
    foreach(p ${present})
        if(NOT p IN_LIST wanted)
            file(REMOVE ${root}/${p})
        endif()
    endforeach()
endfunction()

# quorin_view_dir(<out> FOLDER <folder> | ALL): makes the view and sets <out>
# to its directory.
#   FOLDER: code of <folder>: it sees that folder with its rooms, the folders
#           it uses without theirs, their exported headers, and the exceptions
#           listed for it in QUORIN_LAYER_EXCEPTIONS.
#   ALL:    tests, benchmarks, fuzz targets: every header of every folder,
#           rooms included, and the tests' and benchmarks' own headers.
function(quorin_view_dir out)
    cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "FOLDER" "")
    if(arg_ALL)
        set(view all)
        get_property(seen GLOBAL PROPERTY QUORIN_FOLDERS)
    elseif(arg_FOLDER)
        set(view ${arg_FOLDER})
        _quorin_closure(seen ${arg_FOLDER})
    else()
        message(FATAL_ERROR "quorin_view_dir: FOLDER <folder> or ALL")
    endif()
    set(root ${PROJECT_BINARY_DIR}/views/${view})

    get_property(made GLOBAL PROPERTY QUORIN_VIEW_MADE_${view})
    if(NOT made)
        set(links "")
        foreach(f ${seen})
            get_property(dir GLOBAL PROPERTY QUORIN_FOLDER_DIR_${f})
            file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
            foreach(h ${headers})
                get_filename_component(n ${h} NAME)
                if(n MATCHES "_state\\.h$" AND NOT arg_ALL AND NOT f STREQUAL arg_FOLDER)
                    continue()
                endif()
                list(APPEND links "${dir}/${n}>${h}")
            endforeach()
        endforeach()

        file(GLOB exported CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/quorin/*.h)
        if(EXISTS ${PROJECT_BINARY_DIR}/include/quorin/version.h)
            list(APPEND exported ${PROJECT_BINARY_DIR}/include/quorin/version.h)
        endif()
        foreach(h ${exported})
            get_filename_component(n ${h} NAME)
            _quorin_exported_owner(owner ${n})
            if(owner IN_LIST seen)
                list(APPEND links "quorin/${n}>${h}")
            endif()
        endforeach()

        foreach(h ${QUORIN_BASE_HEADERS})
            list(APPEND links "${h}>${PROJECT_SOURCE_DIR}/${h}")
        endforeach()

        if(arg_ALL)
            file(GLOB_RECURSE own CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
                ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/bench/*.h)
            foreach(h ${own})
                list(APPEND links "${h}>${PROJECT_SOURCE_DIR}/${h}")
            endforeach()
        else()
            foreach(e ${QUORIN_LAYER_EXCEPTIONS})
                if(e MATCHES "^${arg_FOLDER}:(.+)$")
                    list(APPEND links "${CMAKE_MATCH_1}>${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1}")
                endif()
            endforeach()
        endif()

        list(REMOVE_DUPLICATES links)
        _quorin_sync_links(${root} ${links})
        set_property(GLOBAL PROPERTY QUORIN_VIEW_MADE_${view} TRUE)
    endif()
    set(${out} ${root} PARENT_SCOPE)
endfunction()

# quorin_view(<target> FOLDER <folder> | ALL): <target> compiles against that
# view (and nothing else of the tree).
function(quorin_view target)
    quorin_view_dir(root ${ARGN})
    target_include_directories(${target} PRIVATE ${root})
endfunction()
