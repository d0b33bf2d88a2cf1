# The source package: `cpack --config CPackSourceConfig.cmake` in a
# configured build directory makes varnolt-VERSION.tar.gz, the source tree
# under one directory varnolt-VERSION/. It holds what the repository tracks
# and leaves out, as .gitignore does, what building, testing and fuzzing
# leave behind, and the seed corpus fuzz/corpus, which make_corpus writes
# (the build writes it again; see fuzz/CMakeLists.txt). Unpacked anywhere,
# it builds and passes the test command of CONTRIBUTING.md (.ci/check_source_package
# checks both).

set(CPACK_SOURCE_GENERATOR TGZ)
# The same tree gives the same bytes, and so does the Debian package made
# with the same settings: see reproducible_archive.cmake.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible_archive.cmake)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}")
set(CPACK_SOURCE_INSTALLED_DIRECTORIES "${PROJECT_SOURCE_DIR};/")

# Each pattern is a regular expression over the absolute path, anchored at
# the source directory (whose own name may hold characters that a regular
# expression reads otherwise) so that a tree kept below some directory
# named "build" is still packed.
string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" root "${PROJECT_SOURCE_DIR}")
set(CPACK_SOURCE_IGNORE_FILES
    # The repository: a directory, or a file in a git worktree.
    "^${root}/\\.git(/|$)"
    # Build trees: the presets' build/ and the out/ of some IDEs, and what
    # CMake and CPack leave in a tree built in place.
    "^${root}/build(/|$)"
    "^${root}/out(/|$)"
    # The release's artefacts, made by dist.sh.
    "^${root}/dist(/|$)"
    "/CMakeFiles(/|$)"
    "/CMakeCache\\.txt$"
    "/_CPack_Packages(/|$)"
    "^${root}/CMakeUserPresets\\.json$"
    # The generated seeds, and what fuzzing makes: fuzz/run.sh's working
    # corpus and findings, libFuzzer's crash files when run by hand.
    "^${root}/fuzz/corpus(/|$)"
    "/fuzz-(work|findings)(/|$)"
    "/(crash|leak|timeout|oom|slow-unit)-[0-9a-f]+$"
    # The page's npm packages, should they be installed in the source tree.
    "^${root}/web/node_modules(/|$)"
    # Converted images, such as the quick start's hello.st.
    "^${root}/[^/]*\\.st$"
    # Editors' and patches' leftovers.
    "~$"
    "\\.sw[op]$"
    "/\\.#"
    "/#[^/]*#$"
    "\\.(orig|rej)$")
unset(root)
