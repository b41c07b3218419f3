#define Pamiêæ 01 //Wartoœæ ¿ó³tej diody
#cmdcomment ƒˆ˜
