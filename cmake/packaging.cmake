# Installation. `cmake --install` puts every command with its man page and
# shell completions, the systemd units with their helpers, the logrotate rule
# and the documentation where Debian's tools look for them under the prefix.
# The Debian package (debian/, `make package`) takes exactly what this stages.

include(GNUInstallDirs)
# Installing needs only the commands and the documentation, not the tests that
# `all` builds; make install and make package build those first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The commands of the package. Each NAME is a target with doc/NAME.1 and
# completions/NAME.bash, completions/_NAME and completions/NAME.fish; adding a
# command to this list installs all of them.
set(DORVEX_COMMANDS dorvex dorvex-audit dorvex-restore)

# debian/changelog is the one place that names the version.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^dorvex \\(([^)]+)\\)")
  message(FATAL_ERROR "debian/changelog must start with 'dorvex (VERSION)'")
endif()
set(DORVEX_VERSION ${CMAKE_MATCH_1})

# Where systemd looks for the units: relative to the prefix by default (systemd
# also reads /usr/local/lib/systemd/system); Debian 12 keeps a package's units
# in /lib/systemd/system and debian/rules says so.
set(DORVEX_SYSTEMD_UNITDIR lib/systemd/system CACHE PATH "where the systemd units are installed")

set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
set(unit_dir ${CMAKE_CURRENT_BINARY_DIR}/units)
# Man pages are shipped compressed; -n keeps the output the same from build to
# build.
set(man_pages)
foreach(cmd ${DORVEX_COMMANDS})
  add_custom_command(
    OUTPUT ${doc_dir}/${cmd}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
    COMMAND gzip -9n < ${CMAKE_CURRENT_SOURCE_DIR}/doc/${cmd}.1 > ${doc_dir}/${cmd}.1.gz
    DEPENDS doc/${cmd}.1
    VERBATIM)
  list(APPEND man_pages ${doc_dir}/${cmd}.1.gz)

  install(TARGETS ${cmd} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${doc_dir}/${cmd}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES completions/${cmd}.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME ${cmd})
  install(FILES completions/_${cmd} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
  install(FILES completions/${cmd}.fish
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
endforeach()
add_custom_target(dorvex_doc ALL DEPENDS ${man_pages})

# The scheduled check. The units name their helper scripts by absolute path,
# so they are written at install time, when the prefix is known for sure
# (`cmake --install --prefix` may change it).
set(helper_dir ${CMAKE_INSTALL_LIBEXECDIR}/dorvex)
foreach(unit dorvex-check@.service dorvex-failure@.service)
  install(CODE "
    set(DORVEX_LIBEXECDIR \"\${CMAKE_INSTALL_PREFIX}/${helper_dir}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/dist/${unit}.in\" \"${unit_dir}/${unit}\" @ONLY)")
  install(FILES ${unit_dir}/${unit} DESTINATION ${DORVEX_SYSTEMD_UNITDIR})
endforeach()
install(FILES dist/dorvex-check@.timer DESTINATION ${DORVEX_SYSTEMD_UNITDIR})
install(PROGRAMS dist/dorvex-check dist/dorvex-failure DESTINATION ${helper_dir})
install(FILES dist/dorvex.logrotate DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/logrotate.d
        RENAME dorvex)

set(dorvex_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/dorvex)
install(FILES README.md DESTINATION ${dorvex_docdir})
install(FILES dist/dorvex.cron DESTINATION ${dorvex_docdir}/examples)

# The packaging checks look at the shipped files, not at the code, so only the
# build without sanitizers runs them.
if(DORVEX_TESTS AND NOT DORVEX_SANITIZE)
  set(pkg_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging)
  add_test(NAME packaging_docs
           COMMAND bash ${pkg_tests}/docs_test.sh $<TARGET_FILE:dorvex> ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME packaging_deb
           COMMAND bash ${pkg_tests}/deb_test.sh ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}
                   ${CMAKE_COMMAND})
  add_test(NAME packaging_systemd
           COMMAND bash ${pkg_tests}/systemd_test.sh ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_COMMAND})
  add_test(NAME packaging_audit_docs
           COMMAND bash ${pkg_tests}/audit_docs_test.sh $<TARGET_FILE:dorvex-audit>
                   ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(packaging_docs packaging_deb packaging_systemd packaging_audit_docs
                       PROPERTIES SKIP_RETURN_CODE 77)
  # Builds the whole package from a copy of the sources.
  set_tests_properties(packaging_deb PROPERTIES TIMEOUT 1800 RUN_SERIAL ON)
endif()
