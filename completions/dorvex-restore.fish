# fish completion for dorvex-restore: options, a directory after --from,
# directories for the paths to restore.

complete -c dorvex-restore -f
complete -c dorvex-restore -a '(__fish_complete_directories (commandline -ct))'

complete -c dorvex-restore -s h -l help -d 'Show the help and exit'
complete -c dorvex-restore -l from -x -a '(__fish_complete_directories (commandline -ct))' -d 'Backup directory to take good copies from'
complete -c dorvex-restore -l dry-run -d 'Show what would be restored, change nothing'
complete -c dorvex-restore -l json -d 'One JSON object per line instead of text'
complete -c dorvex-restore -s s -l skip-symlinks -d 'Do not follow symbolic links to directories'
complete -c dorvex-restore -l index-name -x -d 'Name of the index file (default: .dorvex)'
complete -c dorvex-restore -l ignore-name -x -d 'Name of the ignore file (default: .dorvexignore)'
complete -c dorvex-restore -s w -l workers -x -d 'Number of worker threads (default: 5)'
