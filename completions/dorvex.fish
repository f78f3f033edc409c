# fish completion for dorvex: options, the algorithm names after --algo,
# files after -l, directories for the paths to check.

complete -c dorvex -f
complete -c dorvex -a '(__fish_complete_directories (commandline -ct))'

complete -c dorvex -s h -l help -d 'Show the help and exit'
complete -c dorvex -s u -l update -d 'Update the indexes (default: verify read-only)'
complete -c dorvex -l show-ignored-only -d 'Only show ignored files'
complete -c dorvex -l algo -x -a 'md5 sha512 blake3' -d 'Hash algorithm for new files'
complete -c dorvex -s f -l force -d 'With -u, accept the new content of damaged files'
complete -c dorvex -s s -l skip-symlinks -d 'Do not follow symbolic links to directories'
complete -c dorvex -s l -l log-file -r -F -d 'Append a log to FILE'
complete -c dorvex -l log-verbose -d 'Also log unchanged and ignored files'
complete -c dorvex -l index-name -x -d 'Name of the index file (default: .dorvex)'
complete -c dorvex -l ignore-name -x -d 'Name of the ignore file (default: .dorvexignore)'
complete -c dorvex -s w -l workers -x -d 'Number of worker threads (default: 5)'
complete -c dorvex -l plain -d 'Show a plain running count instead of the progress line'
complete -c dorvex -s q -l quiet -d 'Show no progress and no summary'
complete -c dorvex -s v -l verbose -d 'Also list unchanged and ignored files'
