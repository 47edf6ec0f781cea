# Run by CPack on the staged files before it packs them: strips the program as Debian's
# dh_strip does, build notes and compiler banners included.
set(program "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/yubisokukei/yubisokukei")
execute_process(
    COMMAND "${CPACK_YUBISOKUKEI_STRIP}" --remove-section=.comment --remove-section=.note
            "${program}"
    COMMAND_ERROR_IS_FATAL ANY)
