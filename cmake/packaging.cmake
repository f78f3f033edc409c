# Installation and the Debian package. `cmake --install` puts the binary, the
# man page, the shell completions and the documentation where Debian's tools
# look for them under the prefix; `cpack` (make package) wraps the same files
# into a .deb installed under /usr.

include(GNUInstallDirs)
# Installing needs only the binary and the documentation, not the tests that
# `all` builds; make install and make package build those two first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# dist/changelog is the one place that names the version.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/dist/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^dorvex \\(([^)]+)\\)")
  message(FATAL_ERROR "dist/changelog must start with 'dorvex (VERSION)'")
endif()
set(DORVEX_VERSION ${CMAKE_MATCH_1})

# Man pages and changelogs are shipped compressed; -n keeps the output the same
# from build to build.
set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${doc_dir}/dorvex.1.gz ${doc_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
  COMMAND gzip -9n < ${CMAKE_CURRENT_SOURCE_DIR}/doc/dorvex.1 > ${doc_dir}/dorvex.1.gz
  COMMAND gzip -9n < ${CMAKE_CURRENT_SOURCE_DIR}/dist/changelog > ${doc_dir}/changelog.gz
  DEPENDS doc/dorvex.1 dist/changelog
  VERBATIM)
add_custom_target(dorvex_doc ALL DEPENDS ${doc_dir}/dorvex.1.gz ${doc_dir}/changelog.gz)

# Debian's machine-readable copyright file, made from LICENSE: the notice's
# paragraphs become the indented license text, empty lines a lone ".".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" license_body "${license_text}")
string(STRIP "${license_body}" license_body)
string(REPLACE "\n\n" "\n.\n" license_body "${license_body}")
string(REPLACE "\n" "\n " license_body "${license_body}")
file(WRITE ${doc_dir}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: dorvex\n"
     "Source: https://dorvex.example.org/\n\n"
     "Files: *\n"
     "Copyright: 2026 the dorvex developers\n"
     "License: Expat\n"
     " ${license_body}\n")

set(dorvex_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/dorvex)
install(TARGETS dorvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${doc_dir}/dorvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completions/dorvex.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME dorvex)
install(FILES completions/_dorvex DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES completions/dorvex.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
# dorvex-restore: the binary, its man page and its completions.
add_custom_command(
  OUTPUT ${doc_dir}/dorvex-restore.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
  COMMAND gzip -9n < ${CMAKE_CURRENT_SOURCE_DIR}/doc/dorvex-restore.1 > ${doc_dir}/dorvex-restore.1.gz
  DEPENDS doc/dorvex-restore.1
  VERBATIM)
add_custom_target(dorvex_restore_doc ALL DEPENDS ${doc_dir}/dorvex-restore.1.gz)
add_dependencies(dorvex_doc dorvex_restore_doc)
install(TARGETS dorvex-restore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${doc_dir}/dorvex-restore.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completions/dorvex-restore.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME dorvex-restore)
install(FILES completions/_dorvex-restore
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES completions/dorvex-restore.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES README.md ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${dorvex_docdir})
install(FILES dist/dorvex-check@.service dist/dorvex-check@.timer dist/dorvex.cron
        DESTINATION ${dorvex_docdir}/examples)

# dorvex-audit, the companion command that reports missing and moved files.
add_custom_command(
  OUTPUT ${doc_dir}/dorvex-audit.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
  COMMAND gzip -9n < ${CMAKE_CURRENT_SOURCE_DIR}/doc/dorvex-audit.1 > ${doc_dir}/dorvex-audit.1.gz
  DEPENDS doc/dorvex-audit.1
  VERBATIM)
add_custom_target(dorvex_audit_doc ALL DEPENDS ${doc_dir}/dorvex-audit.1.gz)
add_dependencies(dorvex_doc dorvex_audit_doc)
install(TARGETS dorvex-audit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${doc_dir}/dorvex-audit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completions/dorvex-audit.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME dorvex-audit)
install(FILES completions/_dorvex-audit
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES completions/dorvex-audit.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
if(DORVEX_TESTS AND NOT DORVEX_SANITIZE)
  add_test(NAME packaging_audit_docs
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/audit_docs_test.sh
                   $<TARGET_FILE:dorvex-audit> ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(packaging_audit_docs PROPERTIES SKIP_RETURN_CODE 77)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorvex)
set(CPACK_PACKAGE_VERSION ${DORVEX_VERSION})
set(CPACK_PACKAGE_CONTACT "The dorvex developers <dorvex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "guard files against silent corruption")
set(CPACK_PACKAGE_DESCRIPTION
    "dorvex keeps a small hidden index in every directory it checks, with each
file's modification time, hash algorithm (BLAKE3, SHA-512 or MD5) and digest.
A later run hashes every known file again and reports damage (content changed
while the time did not: bit rot, a failing disk, a faulty copy), ordinary
updates, older versions and new files, and exits with status 1 on damage.

The package holds a man page, completion for bash, zsh and fish, and example
systemd units and a cron line for a weekly check.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://dorvex.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The packaging checks look at the shipped files, not at the code, so only the
# build without sanitizers runs them.
if(DORVEX_TESTS AND NOT DORVEX_SANITIZE)
  set(pkg_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging)
  add_test(NAME packaging_docs
           COMMAND bash ${pkg_tests}/docs_test.sh $<TARGET_FILE:dorvex> ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME packaging_deb
           COMMAND bash ${pkg_tests}/deb_test.sh ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CPACK_COMMAND}
                   ${CMAKE_COMMAND})
  add_test(NAME packaging_systemd
           COMMAND bash ${pkg_tests}/systemd_test.sh $<TARGET_FILE:dorvex> ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(packaging_docs packaging_deb packaging_systemd PROPERTIES SKIP_RETURN_CODE 77)
endif()
