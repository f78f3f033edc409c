# fish completion for dorvex-audit: options, directories for the paths to
# audit.

complete -c dorvex-audit -f
complete -c dorvex-audit -a '(__fish_complete_directories (commandline -ct))'

complete -c dorvex-audit -s h -l help -d 'Show the help and exit'
complete -c dorvex-audit -l json -d 'One JSON object per line instead of text'
complete -c dorvex-audit -s s -l skip-symlinks -d 'Do not follow symbolic links to directories'
complete -c dorvex-audit -l index-name -x -d 'Name of the index file (default: .dorvex)'
complete -c dorvex-audit -l ignore-name -x -d 'Name of the ignore file (default: .dorvexignore)'
complete -c dorvex-audit -s w -l workers -x -d 'Number of worker threads (default: 5)'
