# The Debian package "velomar", made by `cpack -G DEB` in a build configured
# as Debian installs it (tests/package-test.sh does exactly this):
#
#   cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
#         -DCMAKE_INSTALL_PREFIX=/usr -DVELOMAR_SETTINGS_DIR=/etc/velomar
#   cmake --build build-deb -j "$(nproc)" && (cd build-deb && cpack -G DEB)
#
# BUILD_TESTING=OFF builds the two programs only (the package holds no test),
# and -j uses every core: a few minutes instead of a quarter of an hour.
#
# It holds both programs in /usr/bin, gzipped man pages, the examples, the
# copyright file and changelog under /usr/share/doc/velomar, and the sample
# velomar.ini and telvo.ini in VELOMAR_SETTINGS_DIR and telvo's logrotate
# settings as conffiles (dpkg keeps an operator's edits on upgrade). The
# packaged telvo.ini is the sample with its LogFile line in force; postinst
# makes /var/log/telvo for www-data (group adm, set-group-ID so that the log
# telvo makes there is adm's too), and postrm purge removes it and the
# password file velomar.ini's sample names.
#
# A plain `cmake --install` is not affected: what only the package needs
# (compressed copies, settings files, which an install must never overwrite)
# is in components left out of a plain install.

# The Maintainer field names a role, never a person. A distributor sets its
# own with -DVELOMAR_PACKAGE_MAINTAINER=... or the environment variable of the
# same name, which wins whenever it is set, so a build script can say it once.
set(VELOMAR_PACKAGE_MAINTAINER "velomar maintainers <velomar@example.org>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
if(NOT "$ENV{VELOMAR_PACKAGE_MAINTAINER}" STREQUAL "")
  set(VELOMAR_PACKAGE_MAINTAINER "$ENV{VELOMAR_PACKAGE_MAINTAINER}" CACHE STRING
      "Maintainer field of the Debian package: name <address>" FORCE)
endif()
# dpkg and lintian take the field as "name <address>"; anything else makes a
# package they refuse, so say so here rather than after the build.
if(NOT VELOMAR_PACKAGE_MAINTAINER MATCHES "^[^<>@\n]+ <[^<>@ \n]+@[^<> \n]+>$")
  message(FATAL_ERROR "VELOMAR_PACKAGE_MAINTAINER must read \"name <address>\", not \"${VELOMAR_PACKAGE_MAINTAINER}\"")
endif()

set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/deb)
set(deb_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/velomar)
file(MAKE_DIRECTORY ${deb_dir})

# Debian wants man pages and the changelog compressed with gzip -9n (no
# name or time stamp in the header, so the same input gives the same bytes).
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${deb_dir}/changelog @ONLY)
set(deb_gzipped)
foreach(source IN ITEMS ${VELOMAR_MAN_PAGES} ${deb_dir}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${deb_dir}/${name}.gz
    COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" gzip ${source} ${deb_dir}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND deb_gzipped ${deb_dir}/${name}.gz)
endforeach()
add_custom_target(deb_files ALL DEPENDS ${deb_gzipped})

install(FILES ${deb_dir}/velomar.1.gz ${deb_dir}/telvo.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${deb_dir}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${deb_docdir} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/docs/deploy.md
        DESTINATION ${deb_docdir} COMPONENT deb EXCLUDE_FROM_ALL)
# Recommends names postfix first, deliberately (see the file).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME velomar COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${VELOMAR_EXAMPLE_FILES}
        DESTINATION ${deb_docdir}/examples COMPONENT deb EXCLUDE_FROM_ALL)
# The sample telvo.ini leaves LogFile commented out, as a plain install has
# no log directory; the package makes one.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/telvo.ini)
file(READ ${PROJECT_SOURCE_DIR}/examples/telvo.ini deb_telvo_ini)
string(REPLACE "\n;LogFile=" "\nLogFile=" deb_telvo_ini "${deb_telvo_ini}")
file(WRITE ${deb_dir}/telvo.ini "${deb_telvo_ini}")
install(FILES ${PROJECT_SOURCE_DIR}/examples/velomar.ini ${deb_dir}/telvo.ini
        DESTINATION ${VELOMAR_SETTINGS_DIR} COMPONENT settings EXCLUDE_FROM_ALL)
set(deb_logrotate_dir ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/telvo.logrotate DESTINATION ${deb_logrotate_dir} RENAME telvo
        COMPONENT settings EXCLUDE_FROM_ALL)
file(WRITE ${deb_dir}/conffiles
     "${VELOMAR_SETTINGS_DIR}/velomar.ini\n${VELOMAR_SETTINGS_DIR}/telvo.ini\n${deb_logrotate_dir}/telvo\n")

# One package of the programs (no component), the settings and the Debian
# files; not the plain install's uncompressed man pages and doc directory.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};settings;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_PACKAGE_NAME velomar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELOMAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMTP mailer and web fax request gateway")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "velomar sends one mail message, read from standard input, through one SMTP
server, with STARTTLS or implicit TLS and a login when the server wants
them. telvo is a CGI program: it reads a submitted fax request form,
redirects the browser, and mails one message per requested document to an
e-mail-to-fax service through velomar. Both read their settings from
/etc/velomar, or the directory named by VELOMAR_CONFIG_DIR.")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# velomar opens the TLS library only when a run asks for TLS, so no shared
# library dependency names it: declare it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0)")
# telvo works best with a local mail server that queues (docs/deploy.md);
# its log grows without end unless logrotate takes /etc/logrotate.d/telvo.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "postfix | mail-transport-agent, logrotate")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "httpd-cgi")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb_dir}/conffiles ${CMAKE_CURRENT_LIST_DIR}/postinst
    ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
