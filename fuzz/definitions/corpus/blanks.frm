#define	T 2	//	x	
#define
#cmdcomment
#operationcode
#cmdcomment no
#define
