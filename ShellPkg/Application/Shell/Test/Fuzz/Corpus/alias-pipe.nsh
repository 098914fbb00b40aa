@echo -off
alias pp "echo x | pp"
pp
alias qq "qq"
qq
